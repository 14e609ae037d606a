#include "l10n/relative_time.h"

namespace mavunt::l10n {

namespace {

RelativeTimeMessages englishShort() {
    return {QStringLiteral("now"), QStringLiteral("%1m"),  QStringLiteral("%1h"),
            QStringLiteral("%1d"), QStringLiteral("%1mo"), QStringLiteral("%1y")};
}

} // namespace

void RelativeTime::registerDefaultTables() {
    setLocaleMessages(QStringLiteral("ko"),
                      {QStringLiteral("방금 전"), QStringLiteral("%1분 전"),
                       QStringLiteral("%1시간 전"), QStringLiteral("%1일 전"),
                       QStringLiteral("%1개월 전"), QStringLiteral("%1년 전")});
    setLocaleMessages(QStringLiteral("en"), englishShort());
    setLocaleMessages(QStringLiteral("es"),
                      {QStringLiteral("ahora"), QStringLiteral("%1 min"), QStringLiteral("%1 h"),
                       QStringLiteral("%1 d"), QStringLiteral("%1 m"), QStringLiteral("%1 a")});
}

void RelativeTime::setLocaleMessages(const QString& languageCode, RelativeTimeMessages messages) {
    m_tables.insert(languageCode, std::move(messages));
}

bool RelativeTime::hasLocale(const QString& languageCode) const {
    return m_tables.contains(languageCode);
}

QString RelativeTime::format(qint64 elapsedSeconds, const QString& languageCode) const {
    const RelativeTimeMessages messages = m_tables.value(languageCode, englishShort());
    const qint64 seconds = std::max<qint64>(0, elapsedSeconds);
    if (seconds < 60)
        return messages.justNow;
    if (seconds < 3600)
        return messages.minutes.arg(seconds / 60);
    if (seconds < 86400)
        return messages.hours.arg(seconds / 3600);
    if (seconds < 30 * 86400)
        return messages.days.arg(seconds / 86400);
    if (seconds < 365 * 86400)
        return messages.months.arg(seconds / (30 * 86400));
    return messages.years.arg(seconds / (365 * 86400));
}

} // namespace mavunt::l10n
