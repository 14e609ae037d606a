/*
 * Turns durations, byte counts and instants into display text and decides which audio links may be
 * fetched. The functions keep no state; messageDateText takes its locale from appFormattingLocale.
 */
#include "ui/meeting/room/message_formats.h"

#include "l10n/intl.h"
#include "l10n/lt.h"

#include <QHostAddress>
#include <QUrl>

namespace mavunt::ui {

QString formatDuration(qint64 seconds) {
    // The remainder of a negative number is negative in C++, so the clamp comes before the split.
    seconds = std::max<qint64>(0, seconds);
    // Minutes are not carried into hours: 3725 seconds reads 62:05.
    const qint64 minutes = seconds / 60;
    const qint64 rest = seconds % 60;
    return QStringLiteral("%1:%2")
        .arg(minutes, minutes >= 100 ? 3 : 2, 10, QLatin1Char('0'))
        .arg(rest, 2, 10, QLatin1Char('0'));
}

QString formatFileSize(qint64 bytes) {
    constexpr double kKb = 1024.0;
    constexpr double kMb = kKb * 1024.0;
    constexpr double kGb = kMb * 1024.0;
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    const double n = double(bytes);
    if (n < kMb)
        return QStringLiteral("%1 KB").arg(n / kKb, 0, 'f', 1);
    if (n < kGb)
        return QStringLiteral("%1 MB").arg(n / kMb, 0, 'f', 1);
    // The largest unit, so 2048 GB stays 2048.0 GB.
    return QStringLiteral("%1 GB").arg(n / kGb, 0, 'f', 1);
}

bool isFetchableAudioLink(const QString& url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty())
        return false;
    // Strict parsing rejects malformed links instead of repairing them; the host check drops
    // relative paths.
    const QUrl parsed(trimmed, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = parsed.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QLocale appFormattingLocale(const l10n::Lt& lt) {
    // The language the texts are in; English before any was chosen.
    const QString language = l10n::Intl::shortLocale(lt.localeName());
    return language.isEmpty() ? QLocale(QLocale::English) : QLocale(language);
}

QString messageDateText(const core::Instant& createdAt, const l10n::Lt& lt) {
    // The computer's time zone decides the day: 23:30 UTC already falls on the next date at UTC+2.
    const QDate day = QDateTime::fromMSecsSinceEpoch(createdAt.millis()).toLocalTime().date();
    return appFormattingLocale(lt).toString(day, QStringLiteral("MMM d, yyyy"));
}

} // namespace mavunt::ui
