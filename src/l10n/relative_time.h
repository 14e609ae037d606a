#pragma once

#include <QHash>
#include <QString>

namespace mavunt::l10n {

// The texts of one language for "how long ago": a template per unit, "%1" for the number.
struct RelativeTimeMessages {
    QString justNow;
    QString minutes;
    QString hours;
    QString days;
    QString months;
    QString years;
};

// The relative-time tables by language code, as the root registers them after the first frame.
class RelativeTime {
public:
    // "ko" long form, "en" and "es" short forms.
    static void registerDefaultTables();
    static void setLocaleMessages(const QString& languageCode, RelativeTimeMessages messages);
    static bool hasLocale(const QString& languageCode);
    // The elapsed seconds in the language's table; English when it has none.
    static QString format(qint64 elapsedSeconds, const QString& languageCode);
};

} // namespace mavunt::l10n
