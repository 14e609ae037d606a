#include "recording/language_display_helper.h"

#include <QLocale>

namespace mavunt::recording {

QMap<QString, QString> LanguageDisplayHelper::getLanguageDisplayInfo(const QString& code) {
    QString name = code;
    QString displayName = code;
    const QLocale locale(code);
    if (!code.isEmpty() && locale.language() != QLocale::C &&
        locale.name().startsWith(code.section(QLatin1Char('-'), 0, 0).toLower())) {
        name = QLocale::languageToString(locale.language());
        const QString native = locale.nativeLanguageName();
        displayName = native.isEmpty() ? name : native;
    }
    return {{QStringLiteral("code"), code},
            {QStringLiteral("name"), name},
            {QStringLiteral("displayName"), displayName}};
}

} // namespace mavunt::recording
