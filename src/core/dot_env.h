#pragma once

#include "core/result.h"

#include <QHash>
#include <QString>

#include <optional>

namespace mavunt::core {

// The environment asset "release.env": KEY=VALUE lines loaded once at start-up from the assets
// folder. Values hold configuration only, never secrets the program could leak. The composition
// root owns the program's one and hands it to the parts that read it; a test makes its own.
class DotEnv {
public:
    static constexpr Errc kNotInitialized = Errc::Uninitialized;

    // Reads and parses the file; a missing or unreadable file is an error and leaves the reader
    // not loaded.
    Status load(const QString& path);
    // Names a second file of KEY=VALUE lines whose keys replace those of "release.env" (a run
    // against a backend on other ports); the file must be readable when named.
    static constexpr const char* kOverridesVariable = "MAVUNT_ENV_OVERRIDES";

    // Loads "release.env" from AppPaths::assetsDir(), then the overrides, if named.
    Status loadDefault();
    void loadFromText(const QString& text);
    bool isLoaded() const { return m_loaded; }
    void clear();

    // The key's text, or none when the key is absent. Fails with kNotInitialized before load().
    Result<std::optional<QString>> get(const QString& key) const;
    // The key's text; the fallback when the key is absent or nothing was loaded.
    QString value(const QString& key, const QString& fallback = {}) const;

private:
    static QHash<QString, QString> parse(const QString& text);

    bool m_loaded = false;
    QHash<QString, QString> m_values;
};

} // namespace mavunt::core
