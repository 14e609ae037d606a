#pragma once

#include "core/result.h"
#include "core/task_scope.h"
#include "recording/recording_capture.h"
#include "recording/recording_state.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::cloud {
class DocumentStore;
}

namespace mavunt::media {
class FFmpegRunner;
struct FFmpegSession;
class MeetingUtils;
} // namespace mavunt::media

namespace mavunt::recording {

class RowWrites;

// A finished recording's way out: the PCM file converted to "<message id>.ogg", the row told, and
// the file handed to the message layer's upload road; and the question whether the cloud already
// holds the message's processed transcript. Shared by the stop and by recovery.
class RecordingHandOff : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        // See MeetingRecordingService::Dependencies.
        UploadAndSend uploadAndSend;
        UploadAndSend uploadRecovered;
        std::function<cloud::DocumentStore*()> documentStore;
        std::shared_ptr<media::FFmpegRunner> ffmpeg;
    };

    RecordingHandOff(Dependencies dependencies, media::MeetingUtils& files, RowWrites& rows,
                     RecordingState& state, RecordingCapture& capture, QObject* parent = nullptr);

    // Loads the ids of audio messages already uploaded.
    void loadUploaded();
    bool isUploaded(const QString& messageId) const {
        return m_uploadedMessageIds.contains(messageId);
    }
    void markUploaded(const QString& messageId) { m_uploadedMessageIds.insert(messageId); }
    // Stores on the message's row the tab ("EVT_SHARED", "EVT_PRIVATE") it was stopped on: the
    // hand-off sends the row as it finds it. A message whose tab could not be stored is held
    // from the upload road (sent, it would land in another tab), until a later call stores it;
    // the tab is also noted beside its audio (MeetingUtils::keepRecordingTab), so that after a
    // restart the message layer still sends it only to that tab.
    QCoro::Task<core::Status> storeTab(QString messageId, QString tab);
    bool isHeld(const QString& messageId) const { return m_heldMessageIds.contains(messageId); }

    // "<message id>.pcm" of the meeting's folder converted to "<message id>.ogg"; its path, or
    // errc::kConversionFailed when there was nothing to convert or FFmpeg failed (the PCM file
    // stays for a retry), errc::kCancelled when the hand-off went meanwhile.
    QCoro::Task<core::Result<QString>> convertPcmWithMessageId(QString meetingId,
                                                               QString messageId);
    // Hands the finished file to the upload road unless the message is already sent. Fails with
    // errc::kUploadFailed when it was not handed over or the road did not send it.
    QCoro::Task<core::Status> attemptAutoUpload(QString path, QString meetingId, QString messageId);
    // The road of recordings that recovery rebuilt (its duplicate check on); may be unset.
    const UploadAndSend& recoveredRoad() const {
        return m_deps.uploadRecovered ? m_deps.uploadRecovered : m_deps.uploadAndSend;
    }
    // Whether the message's cloud document carries a processed transcript. Failures:
    // uninitialized (no document store), invalid-argument (no id), not-found (no document),
    // malformed-document (a field is not text), or the query's own.
    QCoro::Task<core::Result<bool>> ensureUploadedByMessageId(QString messageId);

    // The PCM deletions nobody waits for.
    bool backgroundIdle() const { return m_background.isIdle(); }

private:
    // The FFmpeg run failed: its log goes to the log, the PCM file stays.
    static void logFailedRun(const media::FFmpegSession& run, const QString& pcm);
    // An Ogg file too small to be whole: FFmpeg's own view of it, logged.
    QCoro::Task<void> probeSmallOgg(QString ogg);
    QCoro::Task<core::Status> updateMessageFilePath(QString path, QString messageId);
    // A row without a tab lands in the shared one. Cancelled when the hand-off went meanwhile;
    // a failed write fails the hand-off, which then sends nothing.
    QCoro::Task<core::Status> setSharedVisibility(QString messageId);

    Dependencies m_deps;
    media::MeetingUtils& m_files;
    RowWrites& m_rows;
    RecordingState& m_state;
    RecordingCapture& m_capture;
    QSet<QString> m_uploadedMessageIds;
    QSet<QString> m_heldMessageIds;
    core::TaskScope m_background;
};

} // namespace mavunt::recording
