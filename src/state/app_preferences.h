#pragma once

#include <QString>

#include <optional>

namespace mavunt::db {
class AppSettings;
}

namespace mavunt::state {

// The device's own preferences that screens read and change, kept in the app settings: the theme
// choice and the developer overrides of the backend addresses.
class AppPreferences {
public:
    explicit AppPreferences(db::AppSettings& settings) : m_settings(settings) {}

    // The stored theme choice: "system", "light" or "dark" as written (the theme reads anything
    // else as "system").
    QString themeMode() const;
    // False when the choice could not be stored.
    bool setThemeMode(const QString& mode);

    // Backend addresses a developer typed in; an empty field keeps the one from the environment.
    struct EndpointOverrides {
        std::optional<QString> grpcHost;
        std::optional<int> grpcPort;
        std::optional<QString> sttGrpcHost;
        std::optional<int> sttGrpcPort;
    };
    EndpointOverrides endpointOverrides() const;
    // Stores the fields that are set and keeps the others; false when it could not store them.
    bool putEndpointOverrides(const EndpointOverrides& changes);

private:
    db::AppSettings& m_settings;
};

} // namespace mavunt::state
