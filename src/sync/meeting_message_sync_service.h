#pragma once

#include "core/error_code.h"
#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "core/timer_source.h"
#include "models/meeting/meeting_message.h"
#include "sync/keyed_lock.h"
#include "sync/message_state.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkInformation;

namespace mavunt::api {
class MeetingGrpcInterface;
}

namespace mavunt::cloud {
class DocumentSnapshot;
class DocumentStore;
class FirebaseSettings;
class Query;
class QuerySnapshot;
struct QueryDescription;
} // namespace mavunt::cloud

namespace mavunt::db {
template <class T> class LiveResults;
class RealmUtils;
struct RMeetingMessage;
class WriteTxn;
} // namespace mavunt::db

namespace mavunt::media {
class FFmpegRunner;
class MeetingUtils;
class UploadProgressSink;
} // namespace mavunt::media

namespace mavunt::sync {

// Whether an audio upload should first wait for the rescue of an interrupted recording.
struct RecoveryCheckResult {
    bool needsWait = false;
    QString reason;
    // The recording length estimated from the leftover PCM data; none when no wait is needed.
    std::optional<qint64> expectedSeconds;

    bool operator==(const RecoveryCheckResult&) const = default;
};

// What a retry came to when it needs no further attempt.
enum class RetryOutcome {
    // This attempt delivered the message.
    Delivered,
    // The row already showed it delivered (with its file, for a file message).
    AlreadyDelivered,
    // The backend refused the sender; retrying cannot help, so the message leaves the queue.
    Refused,
};

// The named arguments of uploadFileAndSendMessage.
struct UploadOptions {
    // The file to upload (an audio message's converted recording or attachment); when absent the
    // road finds the file from the message's row.
    std::optional<QString> localFilePath;
    // Upload and send even when the row says the message is already sent with its file.
    bool skipDuplicateCheck = false;
};

// Moves meeting messages between the local database, cloud file storage and the backend: the
// message states, the upload-and-send road, the retry, the mirror of a meeting's cloud message
// collection, and the upload progress and online flag that screens watch.
//
// Every road of one message id runs alone: a second upload, send or retry of the same message
// waits until the first has ended and then sees what it left (usually "sent"), so a message is
// never uploaded or sent twice at the same time. Everything runs on the UI thread; no operation
// throws. The composition root owns the instance and hands it its database, the audio file
// operations, the meeting wrapper and the cloud handles.
class MeetingMessageSyncService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kNotAuthorizedText =
        "you are not authorized to send messages to this meeting";
    // Whether the backend's answer to a send refuses the sender for good: not a participant
    // (permission-denied) or the meeting is gone (not-found). Such a message is stored
    // "unauthorized" and never sent again.
    static bool isRefusal(const core::Error& error) {
        return error.code == core::errc::kPermissionDenied || error.code == core::errc::kNotFound;
    }
    // A partial recording without segments is rescued from this many bytes on: 5 seconds, the
    // shortest recording a stop keeps.
    static constexpr qint64 kUsablePartBytes = 5 * 96000;
    static constexpr qint64 kRecoveryWaitLimitMs = 300000;
    static constexpr qint64 kRecoveryPollMs = 2000;
    // The smallest audio file that can hold a recording.
    static constexpr qint64 kMinimumAudioBytes = 1000;

    // The listeners use `cloud`'s document store (read when a listener starts) unless
    // setDocumentStore gives one; without either they do not start. The connectivity is followed
    // from onInit() on, which the program calls when a meeting room first needs it: the
    // platform's connectivity backend is a plugin with a system-bus connection that the first
    // screen has no use for.
    MeetingMessageSyncService(db::RealmUtils& realmUtils, media::MeetingUtils& files,
                              api::MeetingGrpcInterface& meetings,
                              const cloud::FirebaseSettings* cloud = nullptr,
                              QObject* parent = nullptr);
    // Runs onClose(); roads still running end with cancelled at their next step.
    ~MeetingMessageSyncService() override;

    // Replacements for tests and the composition root. Unset: the system timers (the recovery
    // wait), "ffprobe" from the PATH (the duration check of uploads), the document store of the
    // cloud set-up (the listeners).
    void setTimerSource(std::shared_ptr<core::TimerSource> timers);
    void setProbeRunner(std::shared_ptr<media::FFmpegRunner> runner);
    void setDocumentStore(cloud::DocumentStore* store);
    // Whether a message is one the recorder still writes (or still stops): its row reads "sent"
    // long before its file exists, and its folder holds the part being written. Such a message
    // is not retried. Unset: none is.
    void setBusyMessageCheck(std::function<bool(const QString& messageId)> isBusy);

    // Starts following the connectivity (again, after onClose()); once is enough.
    void onInit();
    // Ends every meeting listener and the connectivity subscription.
    void onClose();
    // An upload, send or retry of some message is under way.
    bool hasRunningRoads() const { return m_roads.heldCount() > 0; }

    // Whether the device has a usable connection; nothing consults it, uploads are always tried.
    core::Observable<bool> isOnline{true};
    // Message id → percent of its running storage upload, in steps of 10; the entry goes when the
    // upload's result is stored.
    core::Observable<QMap<QString, int>> uploadProgress;

    // ---- States ----

    // Sets the row's state and restamps its createdAt (UTC now). A missing row is no error
    // (nothing is written); a failed write is.
    QCoro::Task<core::Status> updateMessageState(QString messageId, EMessageState state);
    // The row's state; unknown for a missing row and for texts that name no state ("pending").
    EMessageState getMessageState(const QString& messageId) const;
    // The meeting's rows in createdAt order, kept up to date; nullptr when no database is open.
    std::unique_ptr<db::LiveResults<db::RMeetingMessage>>
    getMessagesForMeeting(const QString& meetingId) const;
    // Deletes the message on the backend; on success the row's removal is queued. The backend's
    // refusal or failure leaves the row.
    QCoro::Task<core::Status> deleteMessage(QString meetingId, QString messageId);

    // ---- Upload and send ----

    // Finds (or rebuilds) the message's file, checks it, uploads it into the meeting's storage
    // folder, stores where it went and sends the message. Succeeds when the message was sent or
    // had already been uploaded and sent. Failures: not-found (no file to upload),
    // invalid-argument (the file is unusable), failed-precondition (its segments are not merged
    // yet; the row waits in "processing"), permission-denied (the backend refused the sender),
    // upload-failed (the backend did not take the message), cancelled (the service went away),
    // or the code of the storage or database call that failed.
    QCoro::Task<core::Status> uploadFileAndSendMessage(QString meetingId,
                                                       models::JMeetingMessage message,
                                                       QString messageId,
                                                       UploadOptions options = {});
    // Sends the message through the backend (30 s deadline) and records the outcome in its row.
    // Audio, image and video messages need their storage path and download URL
    // (failed-precondition without them); the other failures as for uploadFileAndSendMessage.
    QCoro::Task<core::Status> sendMessage(models::JMeetingMessage message);

    // ---- Retry ----

    // Another attempt for a message that did not get through. A message the backend refused for
    // good ("unauthorized") is not sent again: Refused at once. A value when no further attempt
    // is needed (delivered now, delivered before, or refused for good); an error when it stays
    // "failed" for a later retry (not-found for a missing row, otherwise the failure of the
    // upload or send), the service went away (cancelled), or the recorder still writes it
    // (failed-precondition: nothing is touched).
    QCoro::Task<core::Result<RetryOutcome>> retryMessage(QString messageId);

    // ---- Recovery wait before an audio upload ----

    RecoveryCheckResult shouldWaitForRecovery(const QString& messageId) const;
    // Succeeds once the row shows the rescued recording converted (and not yet uploaded) or once
    // it has a storage path (uploaded by another road); deadline-exceeded after five minutes,
    // cancelled when the service goes away.
    QCoro::Task<core::Status> waitForRecovery(QString messageId);
    // Seconds of PCM data at 64000 bytes per second, halves rounded away from zero.
    static qint64 estimateDurationFromPcmSize(qint64 bytes);
    static qint64 estimateOggSizeFromPcm(qint64 bytes);

    // ---- Meeting message listener ----

    // Mirrors "meeting/<id>/message" (by "createdAt") into the database; replaces a listener of
    // the same meeting. The store answers no query of more than 10,000 documents, and a
    // meeting may hold more: the listener follows the newest kLiveWindow messages, and once its
    // first full answer is in, the older ones are read in pages of kOlderPage, oldest last. A
    // message that leaves the full window because newer ones came keeps its row. A listener or
    // page the store refuses because the viewer lost the meeting (deleted, or its viewer no
    // longer in it) ends, and meetingRefused tells it on a later turn; any other failure ends
    // the mirror too, and meetingMessagesStalled tells it.
    static constexpr int kLiveWindow = 500;
    static constexpr int kOlderPage = 5000;
    void startListeningToMeeting(const QString& meetingId);
    void stopListeningToMeeting(const QString& meetingId);
    bool isListeningToMeeting(const QString& meetingId) const;
    int listenerCount() const;

signals:
    // The store refused the meeting's message listener: its viewer may no longer read the
    // meeting, because it was deleted or the viewer was removed from it.
    void meetingRefused(const QString& meetingId);
    // The meeting's messages stopped being mirrored for another reason (the store out of reach
    // or refusing the read): what the room shows may be out of date until it is opened again.
    void meetingMessagesStalled(const QString& meetingId, const QString& reason);

public:
    // Sets the message's entry of uploadProgress; always true.
    bool setUploadProgress(const QString& messageId, int percent);
    // The storage uploads' report of progress, passed to setUploadProgress; it lives as long as
    // the service.
    media::UploadProgressSink* uploadProgressSink() const;

private:
    // The progress sink and the meeting listeners, whose types are the layers below's.
    class ProgressSink;
    struct Listeners;

    // What one send through the backend made of a message; its state is written.
    struct Delivery {
        // Stopped: the service went away, or the outcome could not be recorded.
        enum Kind { Sent, Unauthorized, Failed, Stopped } kind = Failed;
        QString error;
    };

    // One upload-and-send as its steps pass it on: the message (reloaded after a rescue, then
    // with its storage location) and the file found for it.
    struct UploadRun {
        QString meetingId;
        models::JMeetingMessage message;
        QString messageId;
        UploadOptions options;
        QString file;
    };

    QCoro::Task<core::Status> runUploadAndSend(UploadRun run);
    QCoro::Task<core::Status> uploadSteps(UploadRun& run);
    // Each gives true when the message turned out to be uploaded and sent already.
    QCoro::Task<core::Result<bool>> awaitRescue(UploadRun& run);
    bool isAlreadyUploaded(const QString& messageId) const;
    // The file of an audio, image or video message; empty for other messages.
    QCoro::Task<core::Result<QString>> fileToUpload(const UploadRun& run);
    QCoro::Task<core::Status> validateAudioFile(const UploadRun& run);
    // Uploads run.file and records where it went, in the row and in run.message.
    QCoro::Task<core::Status> uploadFile(UploadRun& run);
    QCoro::Task<core::Status> runSend(models::JMeetingMessage message);
    QCoro::Task<core::Result<RetryOutcome>> runRetry(QString messageId);
    QCoro::Task<core::Result<RetryOutcome>> retrySteps(QString messageId);
    // The retry of a question to the AI: asked again, not resent.
    QCoro::Task<core::Result<RetryOutcome>> retryQuestion(models::JMeetingMessage message);
    // The retry of a file message: sent when its file was uploaded before (uploaded), otherwise
    // uploaded and sent.
    QCoro::Task<core::Result<RetryOutcome>>
    retryFile(models::JMeetingMessage message, std::optional<models::JMeetingMessage> uploaded);
    QCoro::Task<Delivery> deliver(models::JMeetingMessage message);
    // A recording whose stop could not store its tab has that tab noted beside its audio: it is
    // stored in the row first, and the message goes with it. Fails, sending nothing, while the
    // row does not take the tab or the note names none.
    QCoro::Task<core::Result<models::JMeetingMessage>>
    withNotedTab(models::JMeetingMessage message);
    QCoro::Task<void> attemptPcmPartRecovery(db::RMeetingMessage row);
    // The part (joined after the listed segments, when there are any) becomes "<id>.pcm" and
    // the row names it, pending; a failed record puts the part back.
    QCoro::Task<core::Status> rescuePart(QString id, QString part, QString pcm,
                                         QStringList segments);
    QCoro::Task<core::Status> checkUploadFile(QString path, QString messageId,
                                              qint64 durationSeconds);
    QCoro::Task<void> sleepMs(qint64 ms);

    // The audio file of the message, found, recovered or converted; empty when there is none.
    QCoro::Task<core::Result<QString>> findAudioFile(QString meetingId, QString messageId,
                                                     std::optional<QString> localFilePath);
    // findAudioFile's ways for a row that names a file that is gone, a row with a merged
    // recording, and a row with neither. `base` is "<audio folder>/<message id>".
    QCoro::Task<core::Result<QString>> recoverNamedFile(db::RMeetingMessage row, QString base);
    QCoro::Task<core::Result<QString>> convertMergedRecording(QString messageId, QString base,
                                                              QString dir);
    QCoro::Task<core::Result<QString>> searchAudioFolder(db::RMeetingMessage row, QString base,
                                                         QString dir);
    // Records a found file in the row; the road stops when that cannot be written.
    QCoro::Task<core::Result<QString>> takeFile(QString messageId, QString path);
    QCoro::Task<core::Status> storeFilePath(QString messageId, QString path);
    // Logs the text, marks the message failed and gives the failure with `code`.
    QCoro::Task<core::Status> fail(QString messageId, core::Errc code, QString text);
    QCoro::Task<core::Status> fail(QString messageId, core::Error error);
    QCoro::Task<core::Error> keepInRetryQueue(QString messageId, core::Error why);

    // `window` is the listener's query: a document that only left its full window is kept.
    void handleFirestoreUpdate(const cloud::QuerySnapshot& snapshot,
                               const cloud::QueryDescription* window = nullptr);
    // The messages older than `after` (the window's oldest), page by page, while `start` is the
    // meeting's listener.
    QCoro::Task<void> readOlderMessages(QString meetingId, quint64 start, cloud::Query window,
                                        cloud::DocumentSnapshot after);
    bool isListenerStart(const QString& meetingId, quint64 start) const;
    // Tells a failure of the meeting's mirror on a later turn, while `start` is its listener.
    void tellMirrorFailure(const QString& meetingId, quint64 start, const core::Error& error);
    void syncMessageToRealm(const models::JMeetingMessage& message);
    // One write for a page of documents, in their order.
    void syncPageToRealm(const QList<cloud::DocumentSnapshot>& docs);
    void removeMessageFromRealm(const QString& messageId);
    void queueWrite(std::function<void(db::WriteTxn&)> body, QString what,
                    std::function<void()> done = {});
    void setupConnectivityListener();
    void stopAllListeners();
    void removeUploadProgress(const QString& messageId);

    std::shared_ptr<core::TimerSource> timers() const;
    media::FFmpegRunner& probeRunner();
    cloud::DocumentStore* documentStore() const;

    db::RealmUtils& m_realmUtils;
    media::MeetingUtils& m_files;
    api::MeetingGrpcInterface& m_meetings;
    const cloud::FirebaseSettings* m_cloud = nullptr;
    std::shared_ptr<core::TimerSource> m_timers;
    std::shared_ptr<media::FFmpegRunner> m_probeRunner;
    cloud::DocumentStore* m_store = nullptr;
    std::function<bool(const QString&)> m_isBusyMessage;
    // The meeting listeners by meeting id.
    std::unique_ptr<Listeners> m_listeners;
    QNetworkInformation* m_connectivity = nullptr;
    QList<QMetaObject::Connection> m_connectivitySubscription;
    bool m_followsConnectivity = false;
    KeyedLock m_roads;
    // Writes queued without their caller waiting; their outcome is logged.
    core::TaskScope m_tasks;
    std::unique_ptr<ProgressSink> m_progressSink;
};

// A finished audio file's way out, as the recording engine and the attachments hold it: called
// with the meeting id, the message as its row holds it, the message id and the file; succeeds
// once the message was sent.
using AudioFileRoad = std::function<QCoro::Task<core::Status>(
    QString meetingId, models::JMeetingMessage message, QString messageId, QString localFilePath)>;

// The upload-and-send road of `messages` as an AudioFileRoad. It holds the service weakly: once
// the service is gone the road gives cancelled. A recording's row starts out "sent" before anything
// is uploaded, so its road passes skipDuplicateCheck.
AudioFileRoad audioFileRoad(MeetingMessageSyncService* messages, bool skipDuplicateCheck);

} // namespace mavunt::sync
