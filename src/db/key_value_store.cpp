#include "db/key_value_store.h"

#include "core/private_files.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace mavunt::db {

namespace {
core::Error storeError(const QString& message) {
    return core::Error::make(core::errc::kSettingsStore, message);
}
} // namespace

core::Result<std::shared_ptr<KeyValueStore>> KeyValueStore::open(const QString& path) {
    QJsonObject values;
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return storeError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return storeError(QStringLiteral("%1 is not a settings file").arg(path));
        values = document.object();
        // A file an earlier version saved with the umask's mode.
        if (!core::makeOwnerOnly(path))
            return storeError(QStringLiteral("cannot make %1 owner-only").arg(path));
    } else if (const QString folder = QFileInfo(path).absolutePath();
               !QFileInfo(folder).isDir() && !core::ensurePrivateDir(folder)) {
        return storeError(QStringLiteral("cannot create the folder of %1").arg(path));
    }
    return std::shared_ptr<KeyValueStore>(new KeyValueStore(path, std::move(values)));
}

core::Result<std::optional<QString>> KeyValueStore::getString(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::optional<QString>{};
    if (!it->isString())
        return storeError(QStringLiteral("\"%1\" does not hold text").arg(key));
    return std::optional<QString>{it->toString()};
}

core::Result<std::optional<bool>> KeyValueStore::getBool(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::optional<bool>{};
    if (!it->isBool())
        return storeError(QStringLiteral("\"%1\" does not hold a bool").arg(key));
    return std::optional<bool>{it->toBool()};
}

core::Status KeyValueStore::setString(const QString& key, const QString& value) {
    QJsonObject values = m_values;
    values.insert(key, value);
    return save(values);
}

core::Status KeyValueStore::setBool(const QString& key, bool value) {
    QJsonObject values = m_values;
    values.insert(key, value);
    return save(values);
}

core::Status KeyValueStore::remove(const QString& key) {
    if (!m_values.contains(key))
        return {};
    QJsonObject values = m_values;
    values.remove(key);
    return save(values);
}

core::Status KeyValueStore::save(const QJsonObject& values) {
    QSaveFile file(m_path);
    if (const core::Status opened = core::openOwnerOnly(file); !opened)
        return storeError(opened.error().message);
    file.write(QJsonDocument(values).toJson(QJsonDocument::Indented));
    if (!file.commit())
        return storeError(QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString()));
    m_values = values;
    return {};
}

} // namespace mavunt::db
