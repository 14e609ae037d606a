#pragma once

#include "core/result.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace mavunt::db {

// The device-local key-value settings: a small JSON file of typed values (text, bool, number).
// Every change is written through at once, atomically, so a crash leaves either the old or the
// new file and never half of one. A change is kept in memory only once it is on disk.
class KeyValueStore {
public:
    // Reads the file at path; a missing file is an empty store. Fails when the file exists but
    // cannot be read or is not a JSON object.
    static core::Result<std::shared_ptr<KeyValueStore>> open(const QString& path);

    const QString& path() const { return m_path; }
    bool contains(const QString& key) const { return m_values.contains(key); }

    // None when nothing is stored under the key; an error when a value of another type is.
    core::Result<std::optional<QString>> getString(const QString& key) const;
    core::Result<std::optional<bool>> getBool(const QString& key) const;

    core::Status setString(const QString& key, const QString& value);
    core::Status setBool(const QString& key, bool value);
    core::Status remove(const QString& key);

private:
    explicit KeyValueStore(QString path, QJsonObject values)
        : m_path(std::move(path)), m_values(std::move(values)) {}

    core::Status save(const QJsonObject& values);

    QString m_path;
    QJsonObject m_values;
};

} // namespace mavunt::db
