#pragma once

#include "core/result.h"
#include "core/task_scope.h"
#include "recording/live_captions.h"
#include "recording/partial_transcripts.h"
#include "recording/recording_capture.h"
#include "recording/recording_hand_off.h"
#include "recording/recording_state.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mavunt::media {
class MeetingUtils;
}

namespace mavunt::recording {

class RowWrites;

// The end of a recording: the stop and its finalisation (one PCM file from the segments), the
// too-short rule, the Ogg conversion and the hand-off to the upload road.
class StopPipeline : public QObject {
    Q_OBJECT
public:
    // What the stop asks of the service around it.
    struct Hooks {
        // The elapsed clock stops.
        std::function<void()> stopClock;
        // The service's return to idle: what the screens see, the microphone, the part.
        std::function<void()> resetToIdle;
        // The end of every accepted stop, with the finished file or none.
        std::function<void(const StopResult&)> finished;
    };

    StopPipeline(Hooks hooks, RecordingState& state, RecordingCapture& capture, LiveCaptions& live,
                 RecordingHandOff& handOff, PartialTranscripts& partials,
                 media::MeetingUtils& files, RowWrites& rows, QObject* parent = nullptr);

    // See MeetingRecordingService::stopRecording.
    QCoro::Task<StopResult> stopRecording(StopOptions options);

    // Work started by stops that nobody awaits (removal of temporary objects).
    bool backgroundIdle() const { return m_background.isIdle(); }

private:
    // One accepted stop.
    struct Run {
        StopOptions options;
        bool alreadyProcessed = false;
        QString meetingId;
        QString messageId;
        // The larger of the host's length and the audio's (whole seconds), fixed at the start.
        int effective = 0;
        // The audio held at the start of the stop, to the tenth of a second.
        double audioSeconds = 0;
        // The microphone gave nothing at all: there is nothing to convert or send.
        bool noAudio = false;
        // The merged PCM file's path, and whether it holds audio.
        QString pcmPath;
        bool hasPcm = false;
        // The length the row and the logs use.
        int seconds = 0;
    };

    // Accepted (with whether the cloud already has the transcript) or refused. A stop that may
    // be accepted silences the microphone before it asks the cloud.
    QCoro::Task<core::Result<bool>> accept(StopOptions options);
    // The clock stops and the microphone's buffers are no longer taken.
    void silenceMicrophone();
    // The length of the recording as it is now, logged.
    int effectiveLength(const StopOptions& options) const;
    // The audio written and queued, in seconds.
    double audioSeconds() const;
    // Microphone, live transcription and the last audio; then one PCM file. Cancelled when the
    // service went meanwhile.
    QCoro::Task<core::Status> endCapture();
    // The finished PCM file found and the duration written to the row (a failed write is
    // logged); cancelled when the service went meanwhile.
    QCoro::Task<core::Status> recordDuration(Run& run);
    QCoro::Task<StopResult> discardShortRecording(Run run);
    QCoro::Task<StopResult> convertAndHandOver(Run run);
    // The hand-off of a converted file; its outcome.
    QCoro::Task<core::Status> handOver(Run run, QString ogg);
    // The end of every accepted stop.
    QCoro::Task<StopResult> finish(StopResult result);
    void finishStop();
    // A stop without upload: the row and the recording's files go, nothing is converted.
    QCoro::Task<void> discardCancelledRecording(QString meetingId, QString messageId,
                                                QStringList files);

    // Finalisation of the PCM file.
    QCoro::Task<void> finalizePcmFile();
    QCoro::Task<void> finalizeWholePart(QString messageId);
    QCoro::Task<void> finalizeSegments(QString messageId);
    QCoro::Task<core::Result<QString>> finalizeMergeSortedSegments(QString output);
    // The row names the finished PCM file and no segments; the segments given are deleted
    // first. Cancelled when the service went meanwhile.
    QCoro::Task<core::Status> recordFinishedPcm(QString messageId, QString path,
                                                QStringList segments);
    void clearCheckpointState();
    QCoro::Task<void> updateMessagePcmPath(QString messageId, QString path);
    QCoro::Task<void> clearPcmTempPath(QString messageId);

    Hooks m_hooks;
    RecordingState& m_state;
    RecordingCapture& m_capture;
    LiveCaptions& m_live;
    RecordingHandOff& m_handOff;
    PartialTranscripts& m_partials;
    media::MeetingUtils& m_files;
    RowWrites& m_rows;
    core::TaskScope m_background;
};

} // namespace mavunt::recording
