/*
 * Checks that a language's asset can be opened and parsed as a JSON object, without keeping its
 * content. The requested file is tried first and the English one replaces it if it cannot be
 * opened.
 */
#include "l10n/localizer.h"

#include "core/app_paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace mavunt::l10n {

namespace {

QString assetPath(const QString& languageCode) {
    return core::AppPaths::assetsDir() + QStringLiteral("/intl/intl_") + languageCode +
           QStringLiteral(".arb");
}

} // namespace

core::Result<DynamicLocalizer> loadLocalizer(const QString& languageCode) {
    // The code becomes part of a file name: anything but a plain language code reads English.
    static const QRegularExpression kCode(QStringLiteral("^[A-Za-z]{2,8}([_-][A-Za-z0-9]{1,8})*$"));
    // "pt_BR" passes the pattern, while "../x" does not and selects the English file, so no path
    // separator gets into the name.
    QFile file(kCode.match(languageCode).hasMatch() ? assetPath(languageCode)
                                                    : assetPath(QStringLiteral("en")));
    if (!file.open(QIODevice::ReadOnly)) {
        file.setFileName(assetPath(QStringLiteral("en")));
        if (!file.open(QIODevice::ReadOnly))
            return core::Error::make(core::errc::kLocalizerMissing, file.errorString());
    }
    QJsonParseError error;
    // The English fallback covers only opening: a language file with broken JSON is an error, not
    // a reason to try English.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return core::Error::make(core::errc::kLocalizerJson, error.errorString());
    // A top-level array parses without error, so the object check is separate.
    if (!document.isObject())
        return core::Error::make(core::errc::kLocalizerJson,
                                 QStringLiteral("the asset is not a JSON object"));
    return DynamicLocalizer{};
}

} // namespace mavunt::l10n
