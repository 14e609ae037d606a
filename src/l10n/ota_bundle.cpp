#include "l10n/ota_bundle.h"

#include "core/app_paths.h"
#include "core/logger.h"
#include "core/private_files.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace mavunt::l10n {

using core::logger;

QJsonObject OtaBundle::toJson() const {
    QJsonArray jsonLanguages;
    for (const OtaLanguage& language : languages) {
        QJsonObject texts;
        for (auto it = language.texts.cbegin(); it != language.texts.cend(); ++it)
            texts.insert(it.key(), it.value());
        jsonLanguages.append(QJsonObject{{QStringLiteral("locale"), language.localeName},
                                         {QStringLiteral("texts"), texts}});
    }
    return QJsonObject{{QStringLiteral("projectId"), projectId},
                       {QStringLiteral("appVersion"), appVersion},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("languages"), jsonLanguages}};
}

std::optional<OtaBundle> OtaBundle::fromJson(const QJsonObject& json) {
    const QJsonValue version = json.value(QStringLiteral("version"));
    const QJsonValue languages = json.value(QStringLiteral("languages"));
    if (!version.isDouble() || !languages.isArray())
        return std::nullopt;
    const double number = version.toDouble();
    if (number < 0 || number > std::numeric_limits<int>::max() || number != int(number))
        return std::nullopt;

    OtaBundle bundle;
    bundle.projectId = json.value(QStringLiteral("projectId")).toString();
    bundle.appVersion = json.value(QStringLiteral("appVersion")).toString();
    bundle.version = int(number);
    for (const QJsonValue& entry : languages.toArray()) {
        const QJsonObject object = entry.toObject();
        const QJsonValue locale = object.value(QStringLiteral("locale"));
        const QJsonValue texts = object.value(QStringLiteral("texts"));
        if (!entry.isObject() || !locale.isString() || !texts.isObject())
            return std::nullopt;
        OtaLanguage language;
        language.localeName = locale.toString();
        const QJsonObject textObject = texts.toObject();
        for (auto it = textObject.constBegin(); it != textObject.constEnd(); ++it) {
            if (!it.value().isString())
                return std::nullopt;
            language.texts.insert(it.key(), it.value().toString());
        }
        bundle.languages.append(std::move(language));
    }
    return bundle;
}

QString OtaBundleStore::defaultPath() {
    return core::AppPaths::dataDir() + QStringLiteral("/l10n/ota_bundle.json");
}

OtaBundleStore::OtaBundleStore(QString path) : m_path(std::move(path)) {}

std::optional<OtaBundle> OtaBundleStore::load() const {
    QFile file(m_path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        logger.warning(QStringLiteral("[OTA] Stored bundle cannot be read"), file.errorString());
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    std::optional<OtaBundle> bundle;
    if (document.isObject())
        bundle = OtaBundle::fromJson(document.object());
    if (!bundle)
        logger.warning(QStringLiteral("[OTA] Stored bundle is damaged"), error.errorString());
    return bundle;
}

core::Status OtaBundleStore::save(const OtaBundle& bundle) const {
    // Like everything in the data folder, the folder and the file are the owner's alone.
    if (const QString folder = QFileInfo(m_path).absolutePath();
        !QFileInfo(folder).isDir() && !core::ensurePrivateDir(folder))
        return core::Status::failure(core::errc::kOtaStore,
                                     QStringLiteral("cannot create the folder of ") + m_path);
    QSaveFile file(m_path);
    if (const core::Status opened = core::openOwnerOnly(file); !opened)
        return core::Status::failure(core::errc::kOtaStore, opened.error().message);
    file.write(QJsonDocument(bundle.toJson()).toJson(QJsonDocument::Compact));
    if (!file.commit())
        return core::Status::failure(core::errc::kOtaStore, file.errorString());
    return {};
}

void OtaBundleStore::remove() const {
    if (QFile::exists(m_path) && !QFile::remove(m_path))
        logger.warning(QStringLiteral("[OTA] Stored bundle cannot be deleted"));
}

} // namespace mavunt::l10n
