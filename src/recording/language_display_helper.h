#pragma once

#include <QMap>
#include <QString>

namespace mavunt::recording {

// How a speech-language code is offered in the live-transcription language lists.
class LanguageDisplayHelper {
public:
    // "code" (as given), "name" (the language's own name) and "displayName" (with the region or
    // script in brackets where the code carries one). The code must match a known one exactly;
    // any other code, in any letter case, shows upper-cased under both names.
    static QMap<QString, QString> getLanguageDisplayInfo(const QString& code);
};

} // namespace mavunt::recording
