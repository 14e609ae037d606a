// Another attempt for a message that did not get through, with the rescue of a leftover partial
// recording.
#include "sync/meeting_message_sync_service.h"

#include "api/meeting_grpc_interface.h"
#include "core/sentry_utils.h"
#include "db/realm_utils.h"
#include "media/meeting_utils.h"
#include "sync/sync_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <exception>
#include <filesystem>
#include <system_error>

namespace mavunt::sync {

using namespace detail;

namespace {

// Tag shared by the rescue's log lines and its error report, so one search finds the whole course
// of a rescue.
constexpr QLatin1StringView kRecoveryArea{"[RETRY-RECOVERY]"};

// Types whose content is a file. isDelivered asks for upload paths on top of the "sent" state for
// these, and retrySteps sends them to retryFile while either path is missing.
bool isFileMessage(const QString& type) {
    return type == QLatin1String("MT_AUDIO") || type == QLatin1String("MT_IMAGE") ||
           type == QLatin1String("MT_VIDEO");
}

// Hands the name to std::filesystem in the encoding Qt uses for file names.
std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Renames in one step, replacing the target.
QString moveReplacing(const QString& from, const QString& to) {
    // The error_code overload reports failure without throwing, and QFile::rename would not do
    // here because it refuses an existing target. An empty string returned means success; anything
    // else is the system's error text.
    std::error_code code;
    std::filesystem::rename(fsPath(from), fsPath(to), code);
    return code ? QString::fromLocal8Bit(code.message().c_str()) : QString();
}

// The segment files of the message ("<id>_seg<N>.pcm" in its audio folder) that the row lists and
// that exist; nothing else is read or deleted. The list is a JSON array, or one plain path.
QStringList listedSegments(const QString& pcmTempPath, const QString& dir, const QString& id) {
    // With id "ab12" and folder "/a/m1", "/a/m1/ab12_seg0.pcm" is kept, while
    // "/a/m2/ab12_seg0.pcm" and "/a/m1/ab1_seg0.pcm" are dropped. The order of the list survives,
    // and rescuePart joins the files in that order.
    QStringList listed;
    if (pcmTempPath.startsWith(QLatin1Char('['))) {
        // Text that does not parse gives an empty array, so a damaged list counts as no segments.
        // An entry that is not a string turns into an empty path and fails the isFile test below.
        const QJsonDocument document = QJsonDocument::fromJson(pcmTempPath.toUtf8());
        for (const QJsonValue& entry : document.array())
            listed.append(entry.toString());
    } else if (!pcmTempPath.isEmpty()) {
        listed.append(pcmTempPath);
    }
    QStringList segments;
    for (const QString& path : listed) {
        const QFileInfo info(path);
        // Both folders are compared as absolute paths, so a relative entry still matches, but a
        // file in a subfolder does not.
        if (info.isFile() && info.absolutePath() == QFileInfo(dir).absoluteFilePath() &&
            info.fileName().startsWith(id + QStringLiteral("_seg")) &&
            info.fileName().endsWith(QStringLiteral(".pcm")))
            segments.append(path);
    }
    return segments;
}

// Whether the row shows the message delivered, with its file for a file message.
bool isDelivered(const db::RMeetingMessage& row, const models::JMeetingMessage& message) {
    // Any state other than "sent" means there is still work. For a "sent" file message both
    // storagePath and downloadUrl must be filled: with only one of them the answer is false and
    // the retry goes on to the upload.
    if (row.state != messageStateName(EMessageState::sent))
        return false;
    if (!isFileMessage(row.type)) {
        logInfo(QStringLiteral("✅ Message already sent, skipping retry: ") + row.id);
        return true;
    }
    if (!message.storagePath().isEmpty() && !message.downloadUrl().isEmpty()) {
        logInfo(QStringLiteral("✅ Message already sent with file, skipping retry: ") + row.id);
        return true;
    }
    logInfo(QStringLiteral("Message sent but file not uploaded, retrying upload: ") + row.id);
    return false;
}

// What the folder holds of a message whose part is not there.
void logMissingPart(const QString& dir, const QString& id) {
    // Only logs, changes nothing. The first eight characters of the id are enough to show files of
    // this message left under another suffix, which tells a renamed or already converted recording
    // from one that is gone.
    logWarning(kRecoveryArea + QStringLiteral(" No .pcm.part file found for ") + id);
    const QStringList entries = QDir(dir).entryList(QDir::Files, QDir::Name);
    logInfo(kRecoveryArea + QStringLiteral(" Files in audio dir (%1 total):").arg(entries.size()));
    const QString prefix = id.left(8);
    for (const QString& entry : entries) {
        if (entry.contains(prefix))
            logInfo(kRecoveryArea + QStringLiteral("   - ") + entry + QStringLiteral(" (MATCH!)"));
    }
}

// Failures of the rescue end here, in the log and the error report, because attemptPcmPartRecovery
// returns nothing to its caller.
void reportRescueFailure(const QString& error) {
    logError(kRecoveryArea + QStringLiteral(" Error: ") + error);
    core::sentryUtils.report(kRecoveryArea, QStringLiteral("PCM part recovery failed"), error);
}

// The shared answer for a coroutine that wakes up after the service was destroyed. It carries
// kCancelled, which attemptPcmPartRecovery uses to keep a shutdown out of the error reports.
core::Error gone() {
    return core::Error::make(core::errc::kCancelled,
                             QStringLiteral("the message service went away"));
}

} // namespace

// Entry point of a retry. It takes the lock of this message id before doing anything, so a second
// retry of the same message waits for the first and then reads the row as the first left it. Other
// ids are not held up by it.
QCoro::Task<core::Result<RetryOutcome>> MeetingMessageSyncService::retryMessage(QString messageId) {
    // Goes null when the service is destroyed. The coroutines here test it after an await before
    // they touch members again, since the service may have gone while they were suspended.
    QPointer<MeetingMessageSyncService> self(this);
    // The guard lives in this coroutine's frame, so the lock stays held until runRetry has
    // finished. Calling runRetry directly would skip that protection.
    KeyedLock::Guard road = co_await m_roads.lock(messageId);
    if (!self || !road.holds())
        co_return gone();
    co_return co_await runRetry(std::move(messageId));
}

// Marks the message failed and hands the given error back, so a caller can end with one co_return.
// The result of the state update is dropped on purpose: the caller should learn why the retry
// failed, not how the bookkeeping went.
QCoro::Task<core::Error> MeetingMessageSyncService::keepInRetryQueue(QString messageId,
                                                                     core::Error why) {
    logDebug(QStringLiteral("Keeping message in retry queue: ") + messageId);
    (void)co_await updateMessageState(messageId, EMessageState::failed);
    co_return why;
}

// Turns an exception from any step into an ordinary error with the message marked failed;
// otherwise the row would keep the state it had when the exception struck.
QCoro::Task<core::Result<RetryOutcome>> MeetingMessageSyncService::runRetry(QString messageId) {
    QPointer<MeetingMessageSyncService> self(this);
    logInfo(QStringLiteral("retrying message: ") + messageId);
    try {
        // The id is copied rather than moved, because the failure path below still needs it.
        co_return co_await retrySteps(messageId);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error retrying message ") + messageId + QStringLiteral(": ") +
                 QString::fromLocal8Bit(e.what()));
    }
    // This part stands after the handler because C++ does not allow co_await inside a catch block.
    if (!self)
        co_return gone();
    co_return co_await keepInRetryQueue(
        messageId, core::Error::make(core::errc::kInternal,
                                     QStringLiteral("the retry stopped on an exception")));
}

// Decides which way the message goes. The order matters: a refusal ends the retry before any file
// is touched, the rescue runs before the row is turned into a message, and the delivered check
// comes before anything is sent. After that the message goes to the AI, to retryFile or straight
// to deliver.
QCoro::Task<core::Result<RetryOutcome>> MeetingMessageSyncService::retrySteps(QString messageId) {
    QPointer<MeetingMessageSyncService> self(this);
    const core::Error missing =
        core::Error::make(core::errc::kNotFound, QStringLiteral("no row of ") + messageId);
    std::optional<db::RMeetingMessage> row = findRow(m_realmUtils, messageId);
    if (!row) {
        logWarning(QStringLiteral("Message not found for retry: ") + messageId);
        co_return co_await keepInRetryQueue(messageId, missing);
    }
    // Refused is a normal outcome, not an error, and the state is left alone: marking it failed
    // would put the message back among those to be retried.
    if (row->state == messageStateName(EMessageState::unauthorized)) {
        logDebug(QStringLiteral("Refused by the backend before, not sent again: ") + messageId);
        co_return RetryOutcome::Refused;
    }
    // Audio without a finished file may still have a raw recording on disk. The rescue reports no
    // result, so the retry continues whether or not it found something.
    if (row->type == QLatin1String("MT_AUDIO") && row->filePath.isEmpty()) {
        co_await attemptPcmPartRecovery(*row);
        if (!self)
            co_return gone();
        // A successful rescue changes pcmPath, pcmTempPath and state in the database, not in this
        // copy. Without the second read the message built below would lack the recovered
        // recording.
        row = findRow(m_realmUtils, messageId);
        if (!row)
            co_return co_await keepInRetryQueue(messageId, missing);
    }
    const models::JMeetingMessage message = models::JMeetingMessage::fromRealm(*row);

    if (isDelivered(*row, message))
        co_return RetryOutcome::AlreadyDelivered;

    // A question to the AI goes back to the AI: resent as a note, nothing would answer it.
    if (row->type == QLatin1String("MT_TEXT") && message.llmModel() != ELLMM_UNSPECIFIED)
        co_return co_await retryQuestion(message);

    // Uploaded before: only the send is left. Video goes the same way as images: nothing is
    // sent without its uploaded file.
    const auto fresh = findRow(m_realmUtils, messageId);
    // Both fields count, from a row read just now. A storagePath without a downloadUrl is treated
    // as not uploaded, and so is a row that has vanished.
    const bool uploaded = fresh && !fresh->storagePath.isEmpty() && !fresh->downloadUrl.isEmpty();
    // Two cases meet here: an upload already recorded, where the stored row is passed along so
    // that only the send remains, and a file message lacking either path, where the empty optional
    // makes retryFile upload first. A plain text message with no upload takes neither and is sent
    // directly below.
    if (uploaded || (isFileMessage(row->type) &&
                     (message.storagePath().isEmpty() || message.downloadUrl().isEmpty()))) {
        std::optional<models::JMeetingMessage> stored;
        if (uploaded)
            stored = models::JMeetingMessage::fromRealm(*fresh);
        co_return co_await retryFile(message, std::move(stored));
    }

    // Direct re-send.
    const Delivery delivery = co_await deliver(message);
    if (!self)
        co_return gone();
    // A refusal is returned as an outcome, while a failure goes through keepInRetryQueue and comes
    // back as an error. Stopped leaves the row as it is, so nothing is marked failed merely
    // because the service is closing.
    switch (delivery.kind) {
    case Delivery::Sent:
        logInfo(QStringLiteral("Message retry successful: ") + messageId);
        co_return RetryOutcome::Delivered;
    case Delivery::Unauthorized:
        logWarning(QStringLiteral("The backend refused the message for good, removing it from the "
                                  "retry queue: ") +
                   messageId + QStringLiteral(" (") + delivery.error + QLatin1Char(')'));
        co_return RetryOutcome::Refused;
    case Delivery::Failed:
        logWarning(QStringLiteral("Message retry failed: ") + messageId);
        co_return co_await keepInRetryQueue(
            messageId, core::Error::make(core::errc::kUploadFailed, delivery.error));
    case Delivery::Stopped:
        co_return gone();
    }
    // Reached only by a kind without a case above; the coroutine must still return a value.
    co_return gone();
}

// Asks the question again with the model and sender kept in the message. It does not go through
// keepInRetryQueue like the other routes, so a failure returns the error of the call unchanged.
QCoro::Task<core::Result<RetryOutcome>>
MeetingMessageSyncService::retryQuestion(models::JMeetingMessage message) {
    QPointer<MeetingMessageSyncService> self(this);
    const core::Status asked = co_await m_meetings.askAIForMeeting(
        message.meetingId(), message, message.llmModel(), message.senderId());
    if (!self)
        co_return gone();
    if (!asked) {
        // The question is marked "failed" by the call itself.
        logWarning(QStringLiteral("AI question retry failed: ") + message.id());
        co_return asked.error();
    }
    logInfo(QStringLiteral("AI question retry successful: ") + message.id());
    co_return RetryOutcome::Delivered;
}

// Sends a file message, uploading first unless the caller passes a row whose upload is recorded.
// Either way the result lands in one status, so refusal and failure are told apart in one place.
QCoro::Task<core::Result<RetryOutcome>>
MeetingMessageSyncService::retryFile(models::JMeetingMessage message,
                                     std::optional<models::JMeetingMessage> uploaded) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString messageId = message.id();
    core::Status sent;
    if (uploaded) {
        logInfo(QStringLiteral(
                    "✅ [DUPLICATE-UPLOAD-FIX] storagePath already exists, skipping upload: ") +
                messageId);
        // Sends the stored row, not the message argument: the row is the one known to hold both
        // upload paths.
        sent = co_await runSend(std::move(*uploaded));
    } else {
        // Out of the co_await expression: see uploadFileAndSendMessage.
        UploadRun run{message.meetingId(), message, messageId, {}, QString()};
        auto running = runUploadAndSend(std::move(run));
        sent = co_await running;
    }
    if (!self)
        co_return gone();
    // The road stored the refusal ("unauthorized"); marking it failed would retry it.
    if (!sent && getMessageState(messageId) == EMessageState::unauthorized)
        co_return RetryOutcome::Refused;
    // Comes after the refusal test because a refusal is a failed status too; in the other order
    // keepInRetryQueue would overwrite "unauthorized" with "failed".
    if (!sent)
        co_return co_await keepInRetryQueue(messageId, sent.error());
    co_return RetryOutcome::Delivered;
}

// Looks for "<id>.pcm.part" in the meeting's audio folder and turns it into "<id>.pcm" for the
// upload. A folder error, a missing part or a failed rescue just ends the attempt, and retrySteps
// goes on with whatever the row then says.
QCoro::Task<void> MeetingMessageSyncService::attemptPcmPartRecovery(db::RMeetingMessage row) {
    const QString id = row.id;
    const core::Result<QString> dir = m_files.getAudioDir(row.meetingId);
    if (!dir) {
        reportRescueFailure(dir.error().toString());
        co_return;
    }
    const QString partName = id + QStringLiteral(".pcm.part");
    logInfo(kRecoveryArea + QStringLiteral(" Looking for .pcm.part in: ") + dir.value());
    logInfo(kRecoveryArea + QStringLiteral(" Expected filename: ") + partName);
    const QString part = dir.value() + QLatin1Char('/') + partName;
    const QFileInfo partInfo(part);

    if (!partInfo.isFile()) {
        logMissingPart(dir.value(), id);
        co_return;
    }

    const qint64 size = partInfo.size();
    logInfo(kRecoveryArea + QStringLiteral(" Found .pcm.part: ") + megabytes(size) +
            QStringLiteral("MB"));
    // Segments cut before the interruption hold the start of the recording: the rescue joins
    // them with the part instead of dropping them from the row.
    const QStringList segments = listedSegments(row.pcmTempPath, dir.value(), id);
    // Size alone does not condemn a part: with at least one listed segment even a tiny one is
    // kept, as it is the tail of a longer recording. Without segments there is nothing worth
    // joining and the part is deleted.
    if (size < kUsablePartBytes && segments.isEmpty()) {
        logWarning(kRecoveryArea +
                   QStringLiteral(" .pcm.part too small (%1 bytes), deleting").arg(size));
        if (!QFile::remove(part))
            reportRescueFailure(QStringLiteral("cannot delete ") + part);
        co_return;
    }
    const QString pcm = dir.value() + QLatin1Char('/') + id + QStringLiteral(".pcm");
    const core::Status rescued = co_await rescuePart(id, part, pcm, segments);
    if (!rescued) {
        // A cancelled rescue means the service went away, which is no fault of the recording, so
        // it is not reported.
        if (rescued.error().code != core::errc::kCancelled)
            reportRescueFailure(rescued.error().message);
        co_return;
    }
    logDebug(QStringLiteral("State of ") + id + QStringLiteral(": ") + QString(kPendingState));
    logInfo(kRecoveryArea + QStringLiteral(" Partial recording moved to ") + pcm);
    logInfo(kRecoveryArea + QStringLiteral(" Message ready for upload: ") + id);
}

// Works in three steps whose order protects the audio: build the .pcm file, record it in the row,
// and only then delete the sources. A failure before the last step leaves the segments in place
// for another attempt.
QCoro::Task<core::Status> MeetingMessageSyncService::rescuePart(QString id, QString part,
                                                                QString pcm, QStringList segments) {
    QPointer<MeetingMessageSyncService> self(this);
    QStringList joined = segments;
    // The part goes last because it was being written when the recording broke off. With seg0 and
    // seg1 listed, the join order is seg0, seg1, part.
    joined.append(part);
    if (segments.isEmpty()) {
        // With no segments the part already is the whole recording, so a rename does it without
        // copying. Segments need a merge, which writes a new file and leaves the sources for
        // later.
        if (const QString error = moveReplacing(part, pcm); !error.isEmpty())
            co_return core::Status::failure(core::errc::kMoveFailed,
                                            QStringLiteral("cannot move ") + part +
                                                QStringLiteral(": ") + error);
    } else {
        logInfo(kRecoveryArea +
                QStringLiteral(" Joining %1 listed segments with the part").arg(segments.size()));
        const core::Result<QString> merged = co_await m_files.mergePcmSegments(pcm, joined);
        if (!self)
            co_return gone();
        if (!merged)
            co_return core::Status::failure(merged.error().code,
                                            QStringLiteral("cannot join the segments of ") + id);
    }
    const QString pending(kPendingState);
    // The lambda owns copies of the id, path and state, so it does not depend on this frame's
    // variables.
    const db::RealmUtils::Body body = [id, pcm, pending](db::WriteTxn& txn) {
        // All four fields change in one transaction. Clearing pcmTempPath matters as much as
        // setting pcmPath: the row must not go on listing segments that are deleted further down.
        txn.modify<db::RMeetingMessage>(db::PrimaryKey(id), [&](db::RMeetingMessage& stored) {
            stored.pcmPath = pcm;
            stored.pcmTempPath.clear();
            stored.filePath.clear();
            stored.state = pending;
        });
    };
    const core::Status written = co_await m_realmUtils.write(body);
    if (!self)
        co_return gone();
    if (!written) {
        // Back where the next attempt looks for it, so the recording is not stranded.
        QString undo;
        // The undo mirrors how the file was made. A renamed part is the only copy and has to go
        // back under its old name; a merged file is a duplicate of sources still on disk and can
        // be removed.
        if (segments.isEmpty())
            undo = moveReplacing(pcm, part);
        else
            QFile::remove(pcm);
        co_return core::Status::failure(
            written.error().code,
            QStringLiteral("cannot record the rescued recording of ") + id + QStringLiteral(": ") +
                written.error().toString() +
                (undo.isEmpty() ? QString() : QStringLiteral("; cannot move it back: ") + undo));
    }
    // Runs only after the row points at the merged file. The list includes the part, so the next
    // retry does not find it and rescue the same audio twice. After a plain rename no source is
    // left to delete.
    if (!segments.isEmpty()) {
        auto deleting = m_files.deletePcmSegments(joined);
        co_await deleting;
    }
    co_return core::Status();
}

} // namespace mavunt::sync
