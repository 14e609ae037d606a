#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "models/meeting/meeting_message.h"
#include "recording/buffer_path.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace mavunt::recording {

// The longest recording, two hours.
inline constexpr int kMaximumRecordingSeconds = 7200;
// The shortest recording kept, in seconds of audio: a shorter one is discarded at its stop.
inline constexpr int kMinimumRecordingSeconds = 5;
// Below this much free space (MiB) on the documents volume a start logs an error.
inline constexpr double kLowDiskSpaceMiB = 200.0;

// Where live transcription takes the microphone audio. The recording engine hands
// every collected buffer to it while it streams, aligned but without the file's gain; the file
// never waits for it.
class LiveAudioSink {
public:
    virtual ~LiveAudioSink() = default;
    virtual bool isStreaming() const = 0;
    virtual void sendAudio(const QByteArray& pcm) = 0;
};

// The message layer's upload road as the recording engine sees it (see
// MeetingRecordingService::Dependencies::uploadAndSend): meeting id, message, message id, local
// file; succeeds when sent.
using UploadAndSend = std::function<QCoro::Task<core::Status>(
    QString meetingId, models::JMeetingMessage message, QString messageId, QString localFilePath)>;

// Limits a recording runs by; tests shorten them.
struct RecordingLimits {
    qint64 maxPartBytes = kMaxPartBytes;
    int maxSegments = 1200;
    int checkpointIntervalMs = 30000;
    // The part is on the disk itself (fsync) at least this often while data comes in.
    int syncIntervalMs = 5000;
    // Appends that fail one after the other before the recording is stopped.
    int maxAppendFailures = 5;
};

// What is wrong with the microphone: no input device could be started (missing), the one that
// started sent nothing (silent: the recording was discarded), or one that was heard has sent
// nothing for 3 s (stalled: the recording goes on with what it holds).
enum class MicrophoneFault { missing, silent, stalled };

// Options of a stop.

struct StopOptions {
    bool initiatedByNative = false;
    std::optional<int> authoritativeElapsed;
    bool shouldUpload = true;
};

// What a stop came to. `filePath` is the finished Ogg file whenever one came out, also when its
// upload failed (the file stays for the retry) or the cloud already had the message's transcript.
// `status` says why there is no file, or what went wrong after it: errc::kStopRefused (no
// recording, another stop running, paused), errc::kRecordingTooShort (too short, or no audio at
// all: row and file discarded), errc::kCancelled (no upload wanted: row and audio discarded),
// errc::kConversionFailed (no PCM file came out, or FFmpeg failed; the audio stays for recovery)
// or errc::kUploadFailed.
struct StopResult {
    std::optional<QString> filePath;
    core::Status status;

    bool ok() const { return status.ok(); }
    explicit operator bool() const { return ok(); }
};

// The state a recording's parts share: what the screens follow, and the session flags each part
// reads. Everything in it lives on the UI thread.
struct RecordingState {
    core::Observable<std::optional<QString>> currentMeetingId;
    core::Observable<std::optional<QString>> currentMessageId;
    core::Observable<bool> isRecording{false};
    core::Observable<bool> isPaused{false};
    core::Observable<int> elapsedSeconds{0};
    core::Observable<std::optional<QDateTime>> recordingStartedAt;
    core::Observable<int> maxRecordingSeconds{kMaximumRecordingSeconds};
    core::Observable<std::chrono::seconds> remainingTime{std::chrono::seconds(0)};
    core::Observable<bool> isLastMinute{false};
    core::Observable<QMap<QString, bool>> uploadingMeetings;

    // Microphone buffers go to the part file (and to live transcription while it streams).
    bool isCollectingBuffers = false;
    // An accepted stop has not finished yet.
    bool isStopping = false;
    // The message of the latest recording: a stop still finishing works on its files.
    QString lastRecordedMessageId;

    bool hasActiveRecording() const { return currentMeetingId().has_value() && isRecording(); }
    bool isUploadingInMeeting(const QString& meetingId) const {
        return uploadingMeetings().value(meetingId, false);
    }
    // The message being recorded, or whose stop has not finished: recovery and clean-up keep off.
    bool isBusyMessage(const QString& messageId) const {
        if (currentMessageId() == messageId)
            return true;
        return isStopping && lastRecordedMessageId == messageId;
    }
    // The screens' view of an idle service.
    void showIdle() {
        isRecording.set(false);
        isPaused.set(false);
        currentMeetingId.set(std::nullopt);
        currentMessageId.set(std::nullopt);
        recordingStartedAt.set(std::nullopt);
        elapsedSeconds.set(0);
        remainingTime.set(std::chrono::seconds(0));
        isLastMinute.set(false);
    }
};

} // namespace mavunt::recording
