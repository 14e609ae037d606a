#pragma once

#include "core/instant.h"

#include <QLocale>
#include <QString>

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

// "mm:ss" with at least two digits of minutes, three from 100 minutes on: 0 → 00:00,
// 65 → 01:05, 6000 → 100:00. Negative durations read as 0.
QString formatDuration(qint64 seconds);
// Bytes as "1023 B", "1.5 KB", "1.0 MB", "2.0 GB" (binary units, one decimal).
QString formatFileSize(qint64 bytes);

// Whether the player may fetch the link: https anywhere, plain http only from a loopback host
// (where the local backend serves its download links), so signed storage links never travel in
// clear. The link is trimmed first.
bool isFetchableAudioLink(const QString& url);

// The locale dates are written in: the language of the texts lt.
QLocale appFormattingLocale(const l10n::Lt& lt);
// The local calendar day of an instant as the list's date header writes it ("MMM d, yyyy"), in
// the language of lt.
QString messageDateText(const core::Instant& createdAt, const l10n::Lt& lt);

} // namespace mavunt::ui
