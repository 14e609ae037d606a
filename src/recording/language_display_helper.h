#pragma once

#include <QMap>
#include <QString>

namespace mavunt::recording {

// How a language code is shown in the live-transcription language lists.
class LanguageDisplayHelper {
public:
    // "code" (as given), "name" (in English) and "displayName" (in the language itself); an
    // unknown code shows as itself.
    static QMap<QString, QString> getLanguageDisplayInfo(const QString& code);
};

} // namespace mavunt::recording
