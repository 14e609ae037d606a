#pragma once

#include "cloud/file_storage.h"
#include "cloud/firebase_settings.h"
#include "core/clock.h"
#include "core/result.h"
#include "core/timer_source.h"
#include "db/realm_utils.h"
#include "media/ffmpeg_runner.h"
#include "media/storage_upload.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mavunt::media {

// The file work that recording and upload rest on: a meeting's audio folder, joining the PCM
// segments of a recording, converting PCM to Ogg, and uploading a file into the meeting's storage
// folder. Everything is called on the UI thread; file copying and FFmpeg run elsewhere and are
// awaited. Nothing throws: failures come back as errors or as none.
//
// Ids are checked before they reach a path: letters, digits, "-" and "_" only (AudioPaths).
class MeetingUtils : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultOpusBitrateKbps = 128;
    // The recorded PCM: signed 16-bit little-endian, 48 kHz, one channel, no header.
    static constexpr int kPcmSampleRate = 48000;

    // `rows` holds the messages' rows (deletePcmFile, cleanupOldAudioFiles); without it a row
    // reads as missing and the old-audio clean-up does nothing. `cloud` gives the uploads bucket
    // (read at each upload: it is set at start-up, after this exists); without it, and without
    // setFileStorage, uploads fail. The ages of old files are read from `clock`, which outlives
    // this.
    MeetingUtils(db::RealmUtils* rows, const cloud::FirebaseSettings* cloud = nullptr,
                 const core::Clock& clock = core::Clock::system(), QObject* parent = nullptr);
    ~MeetingUtils() override;

    // The time the file clean-ups read.
    const core::Clock& clock() const { return m_clock; }

    // The Opus bit rate of compressPcmToOgg, in kbit/s.
    int opusBitrateKbps = kDefaultOpusBitrateKbps;

    // Replacements for tests and the composition root. Unset: FFmpeg from the PATH, the system
    // clock and timers, the uploads bucket of `cloud`, the app's documents folder.
    void setFFmpegRunner(std::shared_ptr<FFmpegRunner> runner);
    // How long each FFmpeg run may take, by the length of its input (FFmpegTimeLimit's defaults
    // when unset). A run past it is killed and its operation fails with errc::kDeadlineExceeded.
    void setFFmpegTimeLimit(FFmpegTimeLimit limit);
    const FFmpegTimeLimit& ffmpegTimeLimit() const { return m_timeLimit; }
    void setTimerSource(std::shared_ptr<core::TimerSource> timers);
    void setFileStorage(cloud::FileStorage* storage);
    void setDocumentsDir(QString dir);
    // Where uploads put their progress; the message layer provides it.
    void setUploadProgressSinkLookup(UploadProgressSinkLookup lookup);

    QString documentsDir() const;

    // "<documents>/audio/<meeting id>", created with its parents when missing.
    core::Result<QString> getAudioDir(const QString& meetingId) const;
    // "prod/meeting/<meeting id>".
    static core::Result<QString> getMeetingStorageRefPath(const QString& meetingId);

    // The tab ("EVT_SHARED", "EVT_PRIVATE") a stopped recording goes to, noted beside its audio
    // ("<message id>.tab", owner-only, written whole) while the message's row cannot hold it, so
    // that it outlives a restart: a recording with a note is sent only once its row holds the
    // noted tab. Fails when the ids are refused or the note cannot be written.
    core::Status keepRecordingTab(const QString& meetingId, const QString& messageId,
                                  const QString& tab) const;
    // The noted tab; none without a note, an empty text for a note that cannot be read.
    std::optional<QString> keptRecordingTab(const QString& meetingId,
                                            const QString& messageId) const;
    // Removes the note; false when one is left.
    bool forgetRecordingTab(const QString& meetingId, const QString& messageId) const;

    // Joins the segments in segment order into output on a worker thread; see PcmMerge::merge.
    // The output path, or errc::kSegmentMergeFailed (the reason is logged).
    QCoro::Task<core::Result<QString>> mergePcmSegments(QString output, QStringList segments);
    // Deletes the segment files that exist on a worker thread (unlinking an hour of segments
    // takes the file system a few hundred milliseconds); never fails (problems are logged). The
    // number deleted.
    QCoro::Task<int> deletePcmSegments(QStringList segments);
    // Deletes the merged PCM file of a message and clears the row's pcmPath. Succeeds when the
    // row is missing or the file is gone afterwards; fails with "not-found" when the row names no
    // file and "io-error" when it cannot be deleted.
    QCoro::Task<core::Status> deletePcmFile(QString messageId);

    // Converts base + ".pcm" into base + ".ogg" (Opus; Vorbis when the Opus encoder fails). The
    // finished session, whose return code tells success; the ".ogg" appears only complete. Fails
    // without running FFmpeg when the PCM file is missing ("PCM file not found") or the base is
    // not "<documents>/audio/<meeting id>/<name>" with a valid id and name; fails with
    // errc::kDeadlineExceeded when FFmpeg ran past the time limit of the PCM's length.
    QCoro::Task<core::Result<FFmpegSession>> compressPcmToOgg(QString basePath);
    // The upload format is Ogg: the same as compressPcmToOgg.
    QCoro::Task<core::Result<FFmpegSession>> compressPcmToCompatibleFile(QString basePath);

    // Attachments of a meeting.
    // "<documents>/image/<meeting id>" (images and videos), created with its parents when
    // missing; a refused id creates nothing.
    core::Result<QString> getImageDir(const QString& meetingId) const;
    // Converts an audio file of any format FFmpeg reads into base + ".ogg": Opus at 64 kbit/s,
    // variable bit rate, compression level 10, tuned for speech. The ".ogg" appears only
    // complete. Fails without running FFmpeg when the input is not an existing file given by an
    // absolute path, or the base is not "<documents>/audio/<meeting id>/<name>"; fails with
    // errc::kDeadlineExceeded when FFmpeg ran past the time limit of the input's length
    // (durationSeconds, as probed; unknown: estimated from the file's size).
    QCoro::Task<core::Result<FFmpegSession>>
    convertAudioFileToOgg(QString inputPath, QString basePath,
                          std::optional<double> durationSeconds = std::nullopt);

    // What FFmpeg finds in a media file's header.
    struct MediaProbe {
        // At least one audio stream.
        bool hasAudio = false;
        // Seconds; none when the file states no length.
        std::optional<double> durationSeconds;
    };
    // Reads the header of a media file. Fails when the path is not an existing file given by an
    // absolute path, or FFmpeg ran past its time limit (errc::kDeadlineExceeded). A file FFmpeg
    // cannot read at all is a probe without audio.
    QCoro::Task<core::Result<MediaProbe>> probeMedia(QString path);
    // The length of an audio file of that many bytes whose header states none: the longest it
    // can plausibly play, at 16 kbit/s, so that its time limit never cuts a real conversion.
    static double estimatedAudioSeconds(qint64 bytes);

    // Uploads the file to "prod/meeting/<meeting id>/<file name>" with the content type of its
    // extension, reporting progress for the message. The storage reference; none (nothing
    // uploaded) when the file name has no "."; an error on refusal, a stall of more than 120 s,
    // the overall limit (180 s, longer for files that need more at 256 kbit/s) or cancellation.
    QCoro::Task<core::Result<std::optional<cloud::StorageReference>>>
    uploadAudioFileToStorage(QString filePath, QString meetingId, QString messageId);

    // Deletes the files under "<documents>/audio" older than 24 hours whose message is "sent"
    // with a download URL (safe in cloud storage), and the cut-off ".ogg.part" conversions of the
    // same age whose message is gone, unless `inUse` says the recording engine still works on
    // that message. Audio whose message is gone is kept. Runs at most once in 6 hours: a call
    // sooner after a completed run does nothing. Time is core::Clock's. Never fails; problems are
    // logged.
    QCoro::Task<void> cleanupOldAudioFiles(std::function<bool(const QString&)> inUse = {});
    // The message id a file in the audio folder belongs to: its name up to the first ".", without
    // "_temp", "_seg<N>" and "_recovered".
    static QString messageIdOfAudioFile(const QString& fileName);

    // FFmpeg's arguments: Opus at the bit rate, and the Vorbis fallback.
    static QStringList opusArguments(const QString& input, const QString& output, int bitrateKbps);
    static QStringList vorbisArguments(const QString& input, const QString& output);
    static QStringList attachmentOpusArguments(const QString& input, const QString& output);

private:
    FFmpegRunner& runner();
    // "<documents>/audio/<meeting id>/<message id>.tab"; none for a refused id.
    std::optional<QString> recordingTabNotePath(const QString& meetingId,
                                                const QString& messageId) const;
    std::shared_ptr<core::TimerSource> timers() const;
    cloud::FileStorage* fileStorage() const;

    // Runs FFmpeg under the limit for an input of that length; a run killed on the limit
    // becomes errc::kDeadlineExceeded, named with what.
    QCoro::Task<core::Result<FFmpegSession>> runLimited(QStringList arguments, double audioSeconds,
                                                        QString what);

    std::shared_ptr<FFmpegRunner> m_runner;
    FFmpegTimeLimit m_timeLimit;
    std::shared_ptr<core::TimerSource> m_timers;
    db::RealmUtils* m_rows = nullptr;
    const cloud::FirebaseSettings* m_cloud = nullptr;
    cloud::FileStorage* m_storage = nullptr;
    QString m_documentsDir;
    UploadProgressSinkLookup m_sinks;
    // When the last old-audio clean-up completed (core::Clock microseconds).
    const core::Clock& m_clock;
    std::optional<qint64> m_lastOldAudioCleanup;
};

// A file below the audio folder, as the clean-ups see it.
struct AudioFile {
    QString path;
    QString name;
    // Microseconds since the epoch; none when it could not be read.
    std::optional<qint64> modified;
};

// Every file below root (links and folders left out). It walks every meeting's folder: run it
// off the UI thread.
std::vector<AudioFile> listAudioFiles(const QString& root);

} // namespace mavunt::media
