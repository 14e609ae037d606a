#pragma once

#include "core/result.h"
#include "media/ffmpeg_runner.h"
#include "media/http_download.h"
#include "models/meeting/meeting_message.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

class QNetworkAccessManager;

namespace mavunt::media {

class FileCache;

// Prepares the recording of one audio message for the share sheet: the local file, else the file
// cache's copy of the download link, else a download of its own; a file whose name disagrees with
// its bytes gets a correctly named copy; Ogg, which many receiving programs cannot play, becomes
// AAC in MP4 (".m4a"), MP3 in MP4 when FFmpeg has no AAC encoder. Everything it writes goes to
// the temporary folder; it never deletes or changes the file it started from.
class AudioShareUtils {
public:
    struct Dependencies {
        FFmpegRunner& ffmpeg;
        FileCache& fileCache;
        QNetworkAccessManager& network;
        // Where its own downloads may come from.
        const DownloadHosts& hosts;
        // Where downloads, corrected copies and conversions go.
        QString tempDir;
        // Milliseconds since the epoch, for the file names. Unset: the system clock.
        std::function<qint64()> nowMs;
    };

    explicit AudioShareUtils(Dependencies dependencies);

    // The file to share, or the reason there is none, as the user reads it ("No valid audio file
    // source available", "Failed to download audio: ...", "Failed to convert OGG to M4A for
    // sharing: ...").
    QCoro::Task<core::Result<QString>> getAudioFileForSharing(models::JMeetingMessage message);

    // The extension (with its ".") of the object a storage download link names in the segment
    // after "o"; ".m4a" for any other link.
    static QString extractFileExtensionFromUrl(const QString& url);
    // FFmpeg's arguments: AAC in MP4, and MP3 in MP4 for a build without AAC.
    static QStringList aacArguments(const QString& input, const QString& output);
    static QStringList mp3Arguments(const QString& input, const QString& output);

private:
    QCoro::Task<core::Result<QString>> downloadAudioFile(models::JMeetingMessage message);
    // The file itself, or a copy in the temporary folder named after what its bytes are.
    QString verifyAndFixFileExtension(const QString& path, const QString& messageId);
    QCoro::Task<core::Result<QString>> convertOggToM4aForSharing(QString path, QString messageId,
                                                                 qint64 durationSeconds);
    qint64 nowMs() const;

    Dependencies m_deps;
};

} // namespace mavunt::media
