#pragma once

#include "core/instant.h"
#include "core/observable.h"
#include "core/result.h"
#include "db/key_value_store.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::db {

// The device-local preferences: developer overrides of the backend addresses, the theme and a
// few flags. Value type; copy it and change fields to make a changed record.
struct JAppSettings {
    int bottomTabIndex = 0;
    bool needToRegister = false;
    std::optional<QString> grpcHost;
    std::optional<int> grpcPort;
    std::optional<QString> sttGrpcHost;
    std::optional<int> sttGrpcPort;
    QStringList uuidsToShowInRadar;
    std::optional<core::Instant> firstRunAt;
    bool highlightExploreTab = true;
    // "system", "light" or "dark"; the theme reads anything else as "system".
    QString themeMode = QStringLiteral("system");

    bool operator==(const JAppSettings&) const = default;

    // All ten keys in declaration order; unset optionals as null.
    QString toJson() const;
    // Strict: absent or null keys take their defaults, but a value of the wrong type, a list
    // element that is not text, a date that does not parse or a non-object fails the whole read.
    // Numbers keep their integer part (2.9 reads as 2).
    static core::Result<JAppSettings> fromJson(const QJsonValue& json);
    static core::Result<JAppSettings> fromJsonText(const QString& text);

    QString toString() const;
};

// The backend's app configuration, as the shell's version and maintenance checks read it.
struct JAppConfig {
    bool mustBeUpdated = false;
    core::Instant maintenanceEndsAt;
    QStringList adminUserIds;

    bool operator==(const JAppConfig&) const = default;

    // Keys "mustBeUpdated", "maintenanceEndsAt" (ISO-8601), "adminUserIds", in this order.
    QString toJson() const;
    // All three keys are required.
    static core::Result<JAppConfig> fromJson(const QJsonValue& json);

    QString toString() const;
};

// The fields put() may change; a field left empty keeps its value.
struct AppSettingsChanges {
    std::optional<int> bottomTabIndex;
    std::optional<QString> grpcHost;
    std::optional<int> grpcPort;
    std::optional<QString> sttGrpcHost;
    std::optional<int> sttGrpcPort;
    std::optional<QString> themeMode;
};

// What the first-run check needs of the cloud sign-in; the cloud layer implements it.
class CloudSignOut {
public:
    virtual ~CloudSignOut() = default;
    virtual bool hasSignedInUser() const = 0;
    virtual QCoro::Task<core::Status> signOut() = 0;
};

// The store of JAppSettings and of the first-run flag. Every record it reads or writes is
// published in current(), the app-wide settings value that every screen may follow.
class AppSettings {
public:
    static constexpr const char* kSettingsKey = "appSettings";
    static constexpr const char* kInitializedKey = "hasAppInitialized";
    static constexpr const char* kFileName = "settings.json";

    // Deletes a database file an earlier installation left (the first-run check's last step).
    using LeftoverDatabaseRemover = std::function<QCoro::Task<void>()>;

    // The folder the settings file goes in unless init() is given a path.
    using DataFolder = std::function<QString()>;

    AppSettings(LeftoverDatabaseRemover removeLeftoverDatabase, DataFolder dataFolder)
        : m_removeLeftoverDatabase(std::move(removeLeftoverDatabase)),
          m_dataFolder(std::move(dataFolder)) {}

    // Obtains the key-value store (kFileName in the data folder unless a path is given). A
    // failure is logged and leaves the store unset; get() then gives the defaults.
    void init(const QString& path = {});
    bool isInitialized() const { return m_store != nullptr; }
    // Drops the store (tests, shutdown).
    void close() { m_store.reset(); }

    // Reads the stored record (the defaults when nothing or nothing readable is stored) and
    // publishes it.
    JAppSettings get();
    // Changes the given fields, saves and publishes; false when the store is missing or refuses.
    bool put(const AppSettingsChanges& changes);
    // Removes the stored record and publishes the defaults.
    core::Status reset();

    // Once per installation: signs out of the cloud, deletes a leftover database, sets the flag.
    // A failure is reported and leaves the flag unset, so the check runs again next start.
    QCoro::Task<void> checkAppFirstInitialization();

    void setCloudSignOut(std::shared_ptr<CloudSignOut> signOut) { m_signOut = std::move(signOut); }

    // The published settings; NavigationService exposes it as its appSettings.
    core::Observable<JAppSettings>& current();

    KeyValueStore* store() const { return m_store.get(); }
    // The same store for other device-local settings that live beside these.
    std::shared_ptr<KeyValueStore> sharedStore() const { return m_store; }

private:
    void publish(const JAppSettings& settings);

    std::shared_ptr<KeyValueStore> m_store;
    std::shared_ptr<CloudSignOut> m_signOut;
    LeftoverDatabaseRemover m_removeLeftoverDatabase;
    DataFolder m_dataFolder;
    std::unique_ptr<core::Observable<JAppSettings>> m_current;
};

} // namespace mavunt::db
