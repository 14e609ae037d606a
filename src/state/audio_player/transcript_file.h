#pragma once

#include "core/result.h"
#include "media/http_download.h"

#include "meeting.pb.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace mavunt::state {

// The largest transcript file read: the cap of its download. An hour of speech is well under
// 1 MB of JSON.
inline constexpr qint64 kMaxTranscriptFileBytes =
    media::maxDownloadBytes(media::DownloadKind::transcript);

// The most utterances one file may give (a day of speech holds a few tens of thousands): a file
// of nothing but empty elements would otherwise hold millions.
inline constexpr qsizetype kMaxTranscriptUtterances = 500'000;

// What one transcript file of a recording holds, as the backend writes it: an object with an
// optional "metadata" object ("language") and an optional "utterances" array of
// {"speaker", "start_seconds", "end_seconds", "transcript", "confidence"}.
struct TranscriptFile {
    // Set when the file has a "metadata" object; "" when that object names no language.
    std::optional<QString> language;
    // None when "utterances" is absent or null: the file holds no transcript.
    std::optional<QList<PUtterance>> utterances;
    // Elements left out because a value had the wrong type.
    int skipped = 0;
};

// Decodes a transcript file. An element whose values have other types than the format's (a
// speaker that is not a whole number, a number given as text, a transcript that is not text) is
// left out and the others still load; one warning per file names the first such error and how
// many were left out. Absent or null values read as 0 and "". Fails on more than
// kMaxTranscriptFileBytes (out-of-range, nothing parsed) or kMaxTranscriptUtterances
// (out-of-range), on text that is not a JSON object, on containers nested deeper than 64, or on
// a "metadata" or "utterances" of the wrong type. Time and memory grow with the file's size and
// its utterances alone, however the file nests.
core::Result<TranscriptFile> parseTranscriptFile(const QByteArray& json);
// Reads and decodes the file at path (heavy for a large file: run it off the UI thread). Fails
// with not-found when it cannot be read, and as parseTranscriptFile fails.
core::Result<TranscriptFile> readTranscriptFile(const QString& path);

} // namespace mavunt::state
