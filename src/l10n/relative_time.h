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

// The relative-time tables by language code; the root view holds them and registers the
// defaults after the first frame.
class RelativeTime {
public:
    // "ko" long form, "en" and "es" short forms.
    void registerDefaultTables();
    void setLocaleMessages(const QString& languageCode, RelativeTimeMessages messages);
    bool hasLocale(const QString& languageCode) const;
    // The elapsed seconds in the language's table; English when it has none.
    QString format(qint64 elapsedSeconds, const QString& languageCode) const;

private:
    QHash<QString, RelativeTimeMessages> m_tables;
};

} // namespace mavunt::l10n
