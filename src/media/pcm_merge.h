#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::media {

// Joining the 30-second PCM segments of a recording into one file. Blocking file work: callers on
// the UI thread run merge() through MeetingUtils, which moves it to a worker thread.
class PcmMerge {
public:
    // The number N of a name ending in "_seg<N>.pcm"; none for any other name.
    static std::optional<qint64> segmentIndex(const QString& path);
    // Ascending by segment number (segment 10 after segment 9). Names without a number keep
    // their order among themselves and go last.
    static QStringList sortedBySegment(const QStringList& paths);

    // Copies one segment, or joins several in segment order, into output (created or
    // truncated). Missing segments are skipped. The output path, or none when there is nothing to
    // merge, a copy fails or the output's size differs from the bytes written. With syncToDisk
    // the output has reached the disk when the path is returned, so the caller may delete the
    // segments without a power cut taking the recording with them.
    static std::optional<QString> merge(const QString& output, const QStringList& segments,
                                        bool syncToDisk = true);
};

} // namespace mavunt::media
