// The upload-and-send road of a meeting message, and the send on its own.
#include "sync/meeting_message_sync_service.h"

#include "api/meeting_grpc_interface.h"
#include "core/sentry_utils.h"
#include "db/realm_utils.h"
#include "media/meeting_utils.h"
#include "sync/sync_support.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>

#include <exception>

namespace mavunt::sync {

using namespace detail;

namespace {

// runSend refuses these types without a storagePath and a downloadUrl. Other types need neither:
// fileToUpload gives them an empty path, so the upload step is skipped.
bool needsStoredFile(EMeetingMessageType type) {
    return type == MT_AUDIO || type == MT_IMAGE || type == MT_VIDEO;
}

QString exceptionText(const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
}

// The parameters are taken by value so that the coroutine keeps its own copies across every
// suspension, whatever becomes of the caller's.
QCoro::Task<core::Status> sendAudioFile(QPointer<MeetingMessageSyncService> messages,
                                        QString meetingId, models::JMeetingMessage message,
                                        QString messageId, QString localFilePath,
                                        bool skipDuplicateCheck) {
    // The function made by audioFileRoad can outlive the service; the QPointer is null by then and
    // nothing is started.
    if (!messages)
        co_return core::Status::failure(core::errc::kCancelled);
    UploadOptions options;
    options.localFilePath = std::move(localFilePath);
    options.skipDuplicateCheck = skipDuplicateCheck;
    auto sending = messages->uploadFileAndSendMessage(std::move(meetingId), std::move(message),
                                                      std::move(messageId), options);
    co_return co_await sending;
}

// The answer wherever a QPointer turns out null after a wait. A free function, so it can be called
// once the service itself is destroyed.
core::Status gone() {
    return core::Status::failure(core::errc::kCancelled,
                                 QStringLiteral("the message service went away"));
}

} // namespace

// Holds the service weakly, so keeping the returned function does not keep the service usable.
// skipDuplicateCheck is fixed here and applies to every call made through that function.
AudioFileRoad audioFileRoad(MeetingMessageSyncService* messages, bool skipDuplicateCheck) {
    return [messages = QPointer<MeetingMessageSyncService>(messages),
            skipDuplicateCheck](QString meetingId, models::JMeetingMessage message,
                                QString messageId, QString localFilePath) {
        return sendAudioFile(messages, std::move(meetingId), std::move(message),
                             std::move(messageId), std::move(localFilePath), skipDuplicateCheck);
    };
}

// Takes the road of the message before doing anything, as sendMessage does, so two attempts for
// one message run one after the other. They exclude each other only when messageId here equals
// message.id() there. The guard lives in this frame until the whole run has finished.
QCoro::Task<core::Status> MeetingMessageSyncService::uploadFileAndSendMessage(
    QString meetingId, models::JMeetingMessage message, QString messageId, UploadOptions options) {
    // The service may be destroyed during any co_await. The QPointer is looked at after a wait and
    // before the next use of a member; `this` alone would dangle.
    QPointer<MeetingMessageSyncService> self(this);
    KeyedLock::Guard road = co_await m_roads.lock(messageId);
    // Without the lock nothing has been touched yet, so the message's stored state stays as it
    // was.
    if (!self || !road.holds())
        co_return gone();
    // Built and started apart from the wait: this compiler mishandles the lifetime of a braced
    // temporary inside a co_await expression.
    UploadRun run{std::move(meetingId), std::move(message), std::move(messageId),
                  std::move(options), QString()};
    auto running = runUploadAndSend(std::move(run));
    co_return co_await running;
}

QCoro::Task<core::Status> MeetingMessageSyncService::sendMessage(models::JMeetingMessage message) {
    QPointer<MeetingMessageSyncService> self(this);
    KeyedLock::Guard road = co_await m_roads.lock(message.id());
    if (!self || !road.holds())
        co_return gone();
    // Goes straight to runSend, without an upload: an audio, image or video message must already
    // carry its stored location.
    co_return co_await runSend(std::move(message));
}

// Packs the code and text into an error for the overload below, which does the logging and the
// state change.
QCoro::Task<core::Status> MeetingMessageSyncService::fail(QString messageId, core::Errc code,
                                                          QString text) {
    co_return co_await fail(std::move(messageId), core::Error::make(code, std::move(text)));
}

// The common end of a failed step: logs, stores the state and hands the same error back.
// kPermissionDenied is stored as unauthorized; another code, such as kNotFound, as failed. The
// result of the state write is dropped so that the caller sees the original cause. Nothing of the
// service is used after the wait, so no QPointer is needed.
QCoro::Task<core::Status> MeetingMessageSyncService::fail(QString messageId, core::Error error) {
    logError(error.message);
    // Storage refused the sender: another attempt would be refused the same way.
    const bool refused = error.code == core::errc::kPermissionDenied;
    (void)co_await updateMessageState(messageId, refused ? EMessageState::unauthorized
                                                         : EMessageState::failed);
    co_return error;
}

// Turns an exception from any step into a stored failure and an error status. `run` lives in this
// frame while uploadSteps works on it by reference, so that task has to be awaited here and not
// detached.
QCoro::Task<core::Status> MeetingMessageSyncService::runUploadAndSend(UploadRun run) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString messageId = run.messageId;
    try {
        co_return co_await uploadSteps(run);
    } catch (const std::exception& e) {
        // C++ allows no co_await inside a catch handler, so the handler only logs and the state is
        // stored after the block.
        logError(QStringLiteral("Error in uploadFileAndSendMessage for ") + messageId +
                 QStringLiteral(": ") + exceptionText(e));
    }
    if (!self)
        co_return gone();
    co_return co_await fail(messageId, core::errc::kInternal,
                            QStringLiteral("the upload of ") + messageId +
                                QStringLiteral(" stopped on an exception"));
}

// The steps share `run` and improve it on the way: the rescue may replace the message, the tab
// step sets its visibility and uploadFile adds the stored location. runSend therefore has to come
// last and take run.message, not the message the caller passed.
QCoro::Task<core::Status> MeetingMessageSyncService::uploadSteps(UploadRun& run) {
    QPointer<MeetingMessageSyncService> self(this);
    // 1. A recording being rescued holds more audio than its file: wait for the rescue.
    if (run.message.type() == MT_AUDIO) {
        // An error means the service is gone, true means the rescue has already uploaded and sent
        // the message, and false means the upload goes on with whatever `run` now holds.
        const core::Result<bool> rescued = co_await awaitRescue(run);
        if (!rescued)
            co_return rescued.error();
        if (rescued.value())
            co_return core::Status();
    }
    // 2. Already uploaded and sent.
    if (!run.options.skipDuplicateCheck && isAlreadyUploaded(run.messageId))
        co_return core::Status();
    // Nothing of a recording goes up before the tab it lands in is known.
    core::Result<models::JMeetingMessage> tabbed = co_await withNotedTab(run.message);
    if (!self)
        co_return gone();
    if (!tabbed)
        co_return co_await fail(run.messageId, tabbed.error());
    run.message = std::move(tabbed).value();
    // 3. The file to upload.
    core::Result<QString> file = co_await fileToUpload(run);
    if (!self)
        co_return gone();
    // fileToUpload has already stored the failed state where it could, so its error is passed on
    // without another fail().
    if (!file)
        co_return file.error();
    run.file = std::move(file).value();
    // 4. Upload.
    if (!run.file.isEmpty()) {
        // uploadFile stores the state of its own failures. Calling fail() on its result would
        // overwrite the processing state of a recording whose segments are not merged yet.
        const core::Status uploaded = co_await uploadFile(run);
        if (!uploaded)
            co_return uploaded;
    }
    // 5. Send.
    QElapsedTimer sending;
    sending.start();
    // runSend and not sendMessage: the road of this message is already held, and sendMessage would
    // ask for the same key again.
    const core::Status sent = co_await runSend(run.message);
    logInfo(QStringLiteral("[UPLOAD TRACE] sendMessage took %1ms").arg(sending.elapsed()));
    co_return sent;
}

// True only when the row read after the wait is sent, has a storagePath and counts as uploaded
// meanwhile. In the other cases it answers false, and the upload continues even when the recovery
// timed out or the row is missing.
QCoro::Task<core::Result<bool>> MeetingMessageSyncService::awaitRescue(UploadRun& run) {
    QPointer<MeetingMessageSyncService> self(this);
    const RecoveryCheckResult check = shouldWaitForRecovery(run.messageId);
    if (!check.needsWait)
        co_return false;
    // Where the message's file was before the wait: only a newer upload is the rescue's.
    const auto before = findRow(m_realmUtils, run.messageId);
    // Path and URL joined into one value for a single comparison. Without a row it is empty, and
    // since a row yields at least the line break, a row that appears during the wait always
    // compares as different.
    const QString uploadedBefore =
        before ? before->storagePath + QLatin1Char('\n') + before->downloadUrl : QString();
    logInfo(QStringLiteral("[UPLOAD GUARD] Recovery needed: ") + check.reason);
    logInfo(QStringLiteral("[UPLOAD GUARD] Expected duration: %1s vs current: %2s")
                .arg(check.expectedSeconds.value_or(0))
                .arg(run.message.durationSeconds()));
    const core::Status recovered = co_await waitForRecovery(run.messageId);
    if (!self)
        co_return gone().error();
    if (!recovered) {
        logWarning(QStringLiteral("[UPLOAD GUARD] The recovery of ") + run.messageId +
                   QStringLiteral(" did not finish in time; uploading what there is"));
        co_return false;
    }
    const auto row = findRow(m_realmUtils, run.messageId);
    if (!row)
        co_return false;
    // A caller that skips the duplicate check may come to a message that was sent before it
    // started (the player's re-upload of a larger local file): that upload is not the rescue's.
    const bool uploadedMeanwhile =
        !run.options.skipDuplicateCheck ||
        row->storagePath + QLatin1Char('\n') + row->downloadUrl != uploadedBefore;
    // With the duplicate check skipped, a message stored at path A with URL U both before and
    // after the wait is uploaded again. If the path has become B and the state is sent, the rescue
    // did it and the run ends here. With the check on, a sent row with a path is enough.
    if (uploadedMeanwhile && !row->storagePath.isEmpty() &&
        row->state == messageStateName(EMessageState::sent)) {
        logInfo(QStringLiteral("Message already uploaded, skipping: ") + run.messageId);
        co_return true;
    }
    // The rescue may have changed the stored duration. Without the reload, the file check and the
    // send would work with the values from before the wait.
    run.message = models::JMeetingMessage::fromRealm(*row);
    logInfo(QStringLiteral("[UPLOAD GUARD] Message reloaded after recovery - new duration: %1s")
                .arg(run.message.durationSeconds()));
    co_return false;
}

// Both the sent state and a storagePath are required. A row that is sent but has no path answers
// false, so the upload runs again and fills the location in.
bool MeetingMessageSyncService::isAlreadyUploaded(const QString& messageId) const {
    const auto row = findRow(m_realmUtils, messageId);
    if (!row || row->state != messageStateName(EMessageState::sent))
        return false;
    if (!row->storagePath.isEmpty()) {
        logInfo(QStringLiteral("Message already uploaded, skipping: ") + messageId);
        return true;
    }
    logWarning(
        QStringLiteral("⚠️ Message marked as sent but no storagePath - retrying upload: ") +
        messageId);
    return false;
}

// Returns an existing file for audio, image and video, and an empty path for the other types. When
// it answers with an error for a missing file, the failed state has already been written, so
// callers must not store it again.
QCoro::Task<core::Result<QString>> MeetingMessageSyncService::fileToUpload(const UploadRun& run) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString& messageId = run.messageId;
    const EMeetingMessageType type = run.message.type();
    if (type == MT_AUDIO) {
        core::Result<QString> found =
            co_await findAudioFile(run.meetingId, messageId, run.options.localFilePath);
        if (!self)
            co_return gone().error();
        // Stores failed whatever the error code is, unlike fail(), which would turn
        // kPermissionDenied into unauthorized.
        if (!found) {
            logError(QStringLiteral("Error in uploadFileAndSendMessage for ") + messageId +
                     QStringLiteral(": ") + found.error().message);
            (void)co_await updateMessageState(messageId, EMessageState::failed);
            co_return found.error();
        }
        // A search can succeed with an empty path, or with one that names no regular file; both
        // count as not found.
        if (found.value().isEmpty() || !QFileInfo(found.value()).isFile()) {
            const core::Status failed =
                co_await fail(messageId, core::errc::kNotFound,
                              QStringLiteral("No audio file available for upload: ") + messageId);
            co_return failed.error();
        }
        co_return found;
    }
    if (type != MT_IMAGE && type != MT_VIDEO)
        co_return QString();
    const auto row = findRow(m_realmUtils, messageId);
    // Images and videos come only from the row's filePath; the caller's localFilePath is used for
    // audio alone.
    if (row && !row->filePath.isEmpty() && QFileInfo(row->filePath).isFile())
        co_return row->filePath;
    const QString what = type == MT_IMAGE ? QStringLiteral("Image file not found for upload: ")
                                          : QStringLiteral("Video file not found for upload: ");
    const core::Status failed = co_await fail(messageId, core::errc::kNotFound, what + messageId);
    co_return failed.error();
}

// Has three ends besides a vanished service: a passed check, a failed check while segments are
// still unmerged (stored as processing), and a failed check that is final (stored as failed).
QCoro::Task<core::Status> MeetingMessageSyncService::validateAudioFile(const UploadRun& run) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString& messageId = run.messageId;
    const qint64 seconds = run.message.durationSeconds();
    const core::Status valid = co_await checkUploadFile(run.file, messageId, seconds);
    if (!self)
        co_return gone();
    if (valid) {
        // The size is logged in units of 1024 * 1024 bytes: 1572864 bytes read as 1.50MB.
        logInfo(QStringLiteral("[UPLOAD] ✅ File validation passed: ") +
                megabytes(QFileInfo(run.file).size()) + QStringLiteral("MB for %1s").arg(seconds));
        co_return valid;
    }
    logError(QStringLiteral("[UPLOAD VALIDATION] ") + valid.error().message);
    const auto row = findRow(m_realmUtils, messageId);
    // A pcmTempPath in the row marks segments that still wait for their merge, so a failed check
    // is not final. The message goes back to processing and the caller gets kFailedPrecondition,
    // which stops the run before anything is uploaded.
    if (row && !row->pcmTempPath.isEmpty()) {
        logError(QStringLiteral("[UPLOAD VALIDATION] pcmTempPath: ") + row->pcmTempPath);
        (void)co_await updateMessageState(messageId, EMessageState::processing);
        logWarning(QStringLiteral("[UPLOAD VALIDATION] The segments of ") + messageId +
                   QStringLiteral(" are not merged yet; it waits for them"));
        co_return core::Status::failure(core::errc::kFailedPrecondition,
                                        QStringLiteral("the segments of ") + messageId +
                                            QStringLiteral(" are not merged yet"));
    }
    logError(QStringLiteral("[UPLOAD VALIDATION] Duration: %1s, Path: ").arg(seconds) + run.file);
    // Only the final failure is reported to Sentry; a recording that waits for its segments is
    // just logged.
    core::sentryUtils.report(QStringLiteral("[UPLOAD VALIDATION]"),
                             QStringLiteral("Audio file check failed"), valid.error().message);
    (void)co_await updateMessageState(messageId, EMessageState::failed);
    co_return valid;
}

// Checks the file (audio only), marks the message as uploading, stores the file, fetches its URL
// and writes both to the row. Each failure returns at once, so the send is reached only with a
// stored location. Restarting the stopwatch after each step makes the trace lines show single
// steps, not running totals.
QCoro::Task<core::Status> MeetingMessageSyncService::uploadFile(UploadRun& run) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString messageId = run.messageId;
    const QString guardText = QStringLiteral("Error in uploadFileAndSendMessage for ") + messageId;
    // Keeps the original error code, so a refusal by the storage still ends as unauthorized in
    // fail(). The lambda refers to locals of this frame, so it may only be used while this
    // coroutine is alive.
    const auto failWith = [&](const core::Error& error) {
        return fail(messageId, error.code, guardText + QStringLiteral(": ") + error.toString());
    };
    const bool isAudio = run.message.type() == MT_AUDIO;
    if (isAudio) {
        const core::Status valid = co_await validateAudioFile(run);
        if (!valid)
            co_return valid;
    }
    QElapsedTimer stopwatch;
    stopwatch.start();
    const core::Status uploading = co_await updateMessageState(messageId, EMessageState::uploading);
    if (!self)
        co_return gone();
    if (!uploading)
        co_return co_await failWith(uploading.error());
    logInfo(QStringLiteral("[UPLOAD TRACE] updateMessageState(uploading) took %1ms")
                .arg(stopwatch.restart()));

    // Despite its name this call also carries images and videos: every type for which fileToUpload
    // returned a path comes through here.
    auto uploaded = co_await m_files.uploadAudioFileToStorage(run.file, run.meetingId, messageId);
    if (!self)
        co_return gone();
    logInfo(QStringLiteral("[UPLOAD TRACE] Firebase storage upload took %1ms")
                .arg(stopwatch.restart()));
    if (!uploaded)
        co_return co_await failWith(uploaded.error());
    // A successful result can still hold no reference. That is a failed upload too, and it has to
    // be caught before the value is dereferenced below.
    if (!uploaded.value())
        co_return co_await fail(messageId, core::errc::kUploadFailed,
                                QStringLiteral("Firebase upload failed for message: ") + messageId);
    const cloud::StorageReference ref = *uploaded.value();

    const core::Result<QString> url = co_await ref.getDownloadUrl();
    if (!self)
        co_return gone();
    logInfo(QStringLiteral("[UPLOAD TRACE] getDownloadURL took %1ms").arg(stopwatch.restart()));
    if (!url)
        co_return co_await failWith(url.error());
    const QString storagePath = ref.toGsUri();
    const QString downloadUrl = url.value();
    const qint64 fileSize = QFileInfo(run.file).size();
    logInfo(
        QStringLiteral("[UPLOAD TRACE] fileToUpload.length() took %1ms").arg(stopwatch.restart()));
    // runSend checks the message object and not the row, so the location has to be put here as
    // well; otherwise it would refuse the message right after its upload.
    run.message = run.message.copyWith([&](models::JMeetingMessage::Fields& f) {
        f.storagePath = storagePath;
        f.downloadUrl = downloadUrl;
        f.fileSize = fileSize;
    });

    // Captures copies, so the write does not depend on `run`. For audio the row also takes the
    // path of the uploaded file, since the search may have found another one than the row named.
    // Image and video paths came from the row itself.
    const db::RealmUtils::Body body = [messageId, storagePath, downloadUrl, fileSize, isAudio,
                                       file = run.file](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId), [&](db::RMeetingMessage& row) {
            row.storagePath = storagePath;
            row.downloadUrl = downloadUrl;
            row.fileSize = fileSize;
            if (isAudio)
                row.filePath = file;
        });
    };
    const core::Status stored = co_await m_realmUtils.write(body);
    if (!self)
        co_return gone();
    logInfo(QStringLiteral("[UPLOAD TRACE] Realm write (storage info) took %1ms")
                .arg(stopwatch.restart()));
    // Without the stored location a later retry would upload the file again.
    if (!stored)
        co_return co_await failWith(stored.error());
    removeUploadProgress(messageId);
    co_return core::Status();
}

// Expects the caller to hold the message's road. Checks the stored location, delivers, and turns
// the kind of delivery into a status.
QCoro::Task<core::Status> MeetingMessageSyncService::runSend(models::JMeetingMessage message) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString id = message.id();
    try {
        logInfo(QStringLiteral("Sending message: ") + id);
        // Both values are needed: an image with a storagePath but an empty downloadUrl is refused
        // here, before the state changes to sending or the backend is called.
        if (needsStoredFile(message.type()) &&
            (message.storagePath().isEmpty() || message.downloadUrl().isEmpty()))
            co_return co_await fail(
                id, core::errc::kFailedPrecondition,
                QStringLiteral("Cannot send audio/image message without storagePath: ") + id);
        const Delivery delivery = co_await deliver(message);
        // For Sent and Unauthorized, deliver has already stored the state. Failed has stored no
        // final one, so it goes through fail(). Stopped writes nothing: it means a vanished
        // service, but also a final state that could not be stored.
        switch (delivery.kind) {
        case Delivery::Sent:
            logInfo(QStringLiteral("Message sent successfully: ") + id);
            co_return core::Status();
        case Delivery::Unauthorized:
            logWarning(QStringLiteral("The backend refused the message for good: ") + id +
                       QStringLiteral(" (") + delivery.error + QLatin1Char(')'));
            co_return core::Status::failure(core::errc::kPermissionDenied, delivery.error);
        case Delivery::Failed:
            co_return co_await fail(id, core::errc::kUploadFailed,
                                    QStringLiteral("Failed to send message: ") + delivery.error);
        case Delivery::Stopped:
            co_return gone();
        }
        co_return gone();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Failed to send message: ") + exceptionText(e));
    }
    if (!self)
        co_return gone();
    co_return co_await fail(id, core::errc::kInternal,
                            QStringLiteral("the send of ") + id +
                                QStringLiteral(" stopped on an exception"));
}

// Reports how the attempt ended instead of calling fail(), which leaves the handling of a failure
// to runSend. The sending state is stored before the backend is called, so no call goes out for a
// message whose state cannot be written.
QCoro::Task<MeetingMessageSyncService::Delivery>
MeetingMessageSyncService::deliver(models::JMeetingMessage message) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString id = message.id();
    // After an upload the note has normally been applied and removed, and the message passes
    // unchanged. For sendMessage on its own this is the first time the note is looked at.
    core::Result<models::JMeetingMessage> tabbed = co_await withNotedTab(message);
    if (!self)
        co_return Delivery{Delivery::Stopped, {}};
    if (!tabbed)
        co_return Delivery{Delivery::Failed, tabbed.error().toString()};
    message = std::move(tabbed).value();
    const core::Status sending = co_await updateMessageState(id, EMessageState::sending);
    if (!self)
        co_return Delivery{Delivery::Stopped, {}};
    if (!sending)
        co_return Delivery{Delivery::Failed, sending.error().toString()};
    const auto [stored, error] = co_await m_meetings.sendMeetingMessage(message);
    if (!self)
        co_return Delivery{Delivery::Stopped, {}};
    if (stored) {
        // Unrecorded, the message is sent again by a later attempt, which the backend answers
        // with the message it already holds.
        const core::Status sent = co_await updateMessageState(id, EMessageState::sent);
        co_return Delivery{sent ? Delivery::Sent : Delivery::Stopped, {}};
    }
    // A refusal is permanent and stored as unauthorized; any other error becomes Failed. If the
    // refusal has no text of its own, kNotAuthorizedText stands in for it.
    if (error && isRefusal(*error)) {
        const core::Status refused = co_await updateMessageState(id, EMessageState::unauthorized);
        co_return Delivery{refused ? Delivery::Unauthorized : Delivery::Stopped,
                           error->message.isEmpty() ? QString::fromLatin1(kNotAuthorizedText)
                                                    : error->message};
    }
    co_return Delivery{Delivery::Failed,
                       error ? error->toString() : QStringLiteral("no message came back")};
}

// Applies the tab noted for a recording to both the row and the returned message. Other types, and
// recordings without a note, come back unchanged. It stores no message state on failure; the
// callers do that.
QCoro::Task<core::Result<models::JMeetingMessage>>
MeetingMessageSyncService::withNotedTab(models::JMeetingMessage message) {
    QPointer<MeetingMessageSyncService> self(this);
    if (message.type() != MT_AUDIO)
        co_return message;
    const QString id = message.id();
    const std::optional<QString> noted = m_files.keptRecordingTab(message.meetingId(), id);
    if (!noted)
        co_return message;
    PMeetingMessage_EVisibilityType visibility{};
    // A note that names no known visibility ends the attempt before anything is written, so the
    // recording does not go up under its old tab.
    if (!PMeetingMessage_EVisibilityType_Parse(noted->toStdString(), &visibility))
        co_return core::Error::make(core::errc::kFailedPrecondition,
                                    QStringLiteral("the tab of ") + id +
                                        QStringLiteral(" is not known: its note names none"));
    const QString tab = *noted;
    const db::RealmUtils::Body body = [id, tab](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(
            db::PrimaryKey(id), [&tab](db::RMeetingMessage& row) { row.visibilityType = tab; });
    };
    const core::Status stored = co_await m_realmUtils.write(body);
    if (!self)
        co_return gone().error();
    if (!stored)
        co_return core::Error::make(core::errc::kFailedPrecondition,
                                    QStringLiteral("the tab of ") + id +
                                        QStringLiteral(" is not stored: ") +
                                        stored.error().toString());
    // The note is removed only after the row has the tab. If the write fails, the return above
    // leaves the note for the next attempt; if the removal fails, a later attempt just stores the
    // same tab again.
    logInfo(QStringLiteral("The noted tab of ") + id + QStringLiteral(" is stored: ") + tab);
    (void)m_files.forgetRecordingTab(message.meetingId(), id); // a note left is logged
    co_return message.copyWith(
        [visibility](models::JMeetingMessage::Fields& f) { f.visibilityType = visibility; });
}

} // namespace mavunt::sync
