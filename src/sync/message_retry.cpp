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

constexpr QLatin1StringView kRecoveryArea{"[RETRY-RECOVERY]"};

bool isFileMessage(const QString& type) {
    return type == QLatin1String("MT_AUDIO") || type == QLatin1String("MT_IMAGE") ||
           type == QLatin1String("MT_VIDEO");
}

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Renames in one step, replacing the target.
QString moveReplacing(const QString& from, const QString& to) {
    std::error_code code;
    std::filesystem::rename(fsPath(from), fsPath(to), code);
    return code ? QString::fromLocal8Bit(code.message().c_str()) : QString();
}

// The segment files of the message ("<id>_seg<N>.pcm" in its audio folder) that the row lists and
// that exist; nothing else is read or deleted. The list is a JSON array, or one plain path.
QStringList listedSegments(const QString& pcmTempPath, const QString& dir, const QString& id) {
    QStringList listed;
    if (pcmTempPath.startsWith(QLatin1Char('['))) {
        const QJsonDocument document = QJsonDocument::fromJson(pcmTempPath.toUtf8());
        for (const QJsonValue& entry : document.array())
            listed.append(entry.toString());
    } else if (!pcmTempPath.isEmpty()) {
        listed.append(pcmTempPath);
    }
    QStringList segments;
    for (const QString& path : listed) {
        const QFileInfo info(path);
        if (info.isFile() && info.absolutePath() == QFileInfo(dir).absoluteFilePath() &&
            info.fileName().startsWith(id + QStringLiteral("_seg")) &&
            info.fileName().endsWith(QStringLiteral(".pcm")))
            segments.append(path);
    }
    return segments;
}

} // namespace

QCoro::Task<bool> MeetingMessageSyncService::retryMessage(QString messageId) {
    QPointer<MeetingMessageSyncService> self(this);
    KeyedLock::Guard road = co_await m_roads.lock(messageId);
    if (!self || !road.holds())
        co_return false;
    co_return co_await runRetry(std::move(messageId));
}

QCoro::Task<bool> MeetingMessageSyncService::keepInRetryQueue(QString messageId) {
    logDebug(QStringLiteral("Keeping message in retry queue: ") + messageId);
    (void)co_await updateMessageState(messageId, EMessageState::failed);
    co_return false;
}

QCoro::Task<bool> MeetingMessageSyncService::runRetry(QString messageId) {
    QPointer<MeetingMessageSyncService> self(this);
    logInfo(QStringLiteral("retrying message: ") + messageId);
    try {
        std::optional<db::RMeetingMessage> row = findRow(m_realmUtils, messageId);
        if (!row) {
            logWarning(QStringLiteral("Message not found for retry: ") + messageId);
            co_return co_await keepInRetryQueue(messageId);
        }
        if (row->type == QLatin1String("MT_AUDIO") && row->filePath.isEmpty()) {
            co_await attemptPcmPartRecovery(*row);
            if (!self)
                co_return false;
            row = findRow(m_realmUtils, messageId);
            if (!row)
                co_return co_await keepInRetryQueue(messageId);
        }
        const models::JMeetingMessage message = models::JMeetingMessage::fromRealm(*row);

        if (row->state == messageStateName(EMessageState::sent)) {
            if (!isFileMessage(row->type)) {
                logInfo(QStringLiteral("✅ Message already sent, skipping retry: ") + messageId);
                co_return true;
            }
            if (!message.storagePath().isEmpty() && !message.downloadUrl().isEmpty()) {
                logInfo(QStringLiteral("✅ Message already sent with file, skipping retry: ") +
                        messageId);
                co_return true;
            }
            logInfo(QStringLiteral("Message sent but file not uploaded, retrying upload: ") +
                    messageId);
        }

        // A question to the AI goes back to the AI: resent as a note, nothing would answer it.
        if (row->type == QLatin1String("MT_TEXT") && message.llmModel() != ELLMM_UNSPECIFIED) {
            const core::Status asked = co_await m_meetings.askAIForMeeting(
                message.meetingId(), message, message.llmModel(), message.senderId());
            if (!self)
                co_return false;
            if (!asked) {
                // The question is marked "failed" by the call itself.
                logWarning(QStringLiteral("AI question retry failed: ") + messageId);
                co_return false;
            }
            logInfo(QStringLiteral("AI question retry successful: ") + messageId);
            co_return true;
        }

        const auto fresh = findRow(m_realmUtils, messageId);
        if (fresh && !fresh->storagePath.isEmpty() && !fresh->downloadUrl.isEmpty()) {
            logInfo(QStringLiteral(
                        "✅ [DUPLICATE-UPLOAD-FIX] storagePath already exists, skipping upload: ") +
                    messageId);
            const bool sent = co_await runSend(models::JMeetingMessage::fromRealm(*fresh));
            if (!self)
                co_return false;
            if (!sent)
                co_return co_await keepInRetryQueue(messageId);
            co_return true;
        }

        // Video goes the same way as images: nothing is sent without its uploaded file.
        if (isFileMessage(row->type) &&
            (message.storagePath().isEmpty() || message.downloadUrl().isEmpty())) {
            const bool sent =
                co_await runUploadAndSend(message.meetingId(), message, messageId, {});
            if (!self)
                co_return false;
            if (!sent)
                co_return co_await keepInRetryQueue(messageId);
            co_return true;
        }

        // Direct re-send.
        const Delivery delivery = co_await deliver(message);
        if (!self)
            co_return false;
        switch (delivery.kind) {
        case Delivery::Sent:
            logInfo(QStringLiteral("Message retry successful: ") + messageId);
            co_return true;
        case Delivery::Unauthorized:
            logWarning(QStringLiteral("User not authorized to send messages to this meeting. "
                                      "Removing from retry queue: ") +
                       messageId);
            co_return true;
        case Delivery::Failed:
            logWarning(QStringLiteral("Message retry failed: ") + messageId);
            co_return co_await keepInRetryQueue(messageId);
        case Delivery::Stopped:
            co_return false;
        }
        co_return false;
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error retrying message ") + messageId + QStringLiteral(": ") +
                 QString::fromLocal8Bit(e.what()));
    }
    if (!self)
        co_return false;
    co_return co_await keepInRetryQueue(messageId);
}

QCoro::Task<void> MeetingMessageSyncService::attemptPcmPartRecovery(db::RMeetingMessage row) {
    const QString id = row.id;
    const auto report = [](const QString& error) {
        logError(kRecoveryArea + QStringLiteral(" Error: ") + error);
        core::sentryUtils.report(kRecoveryArea, QStringLiteral("PCM part recovery failed"), error);
    };
    const core::Result<QString> dir = m_files.getAudioDir(row.meetingId);
    if (!dir) {
        report(dir.error().toString());
        co_return;
    }
    const QString partName = id + QStringLiteral(".pcm.part");
    logInfo(kRecoveryArea + QStringLiteral(" Looking for .pcm.part in: ") + dir.value());
    logInfo(kRecoveryArea + QStringLiteral(" Expected filename: ") + partName);
    const QString part = dir.value() + QLatin1Char('/') + partName;
    const QFileInfo partInfo(part);

    if (!partInfo.isFile()) {
        logWarning(kRecoveryArea + QStringLiteral(" No .pcm.part file found for ") + id);
        const QStringList entries = QDir(dir.value()).entryList(QDir::Files, QDir::Name);
        logInfo(kRecoveryArea +
                QStringLiteral(" Files in audio dir (%1 total):").arg(entries.size()));
        const QString prefix = id.left(8);
        for (const QString& entry : entries) {
            if (entry.contains(prefix))
                logInfo(kRecoveryArea + QStringLiteral("   - ") + entry +
                        QStringLiteral(" (MATCH!)"));
        }
        co_return;
    }

    const qint64 size = partInfo.size();
    logInfo(kRecoveryArea + QStringLiteral(" Found .pcm.part: ") + megabytes(size) +
            QStringLiteral("MB"));
    // Segments cut before the interruption hold the start of the recording: the rescue joins
    // them with the part instead of dropping them from the row.
    const QStringList segments = listedSegments(row.pcmTempPath, dir.value(), id);
    if (size < kUsablePartBytes && segments.isEmpty()) {
        logWarning(kRecoveryArea +
                   QStringLiteral(" .pcm.part too small (%1 bytes), deleting").arg(size));
        if (!QFile::remove(part))
            report(QStringLiteral("cannot delete ") + part);
        co_return;
    }
    QPointer<MeetingMessageSyncService> self(this);
    const QString pcm = dir.value() + QLatin1Char('/') + id + QStringLiteral(".pcm");
    if (segments.isEmpty()) {
        if (const QString error = moveReplacing(part, pcm); !error.isEmpty()) {
            report(QStringLiteral("cannot move ") + part + QStringLiteral(": ") + error);
            co_return;
        }
    } else {
        logInfo(kRecoveryArea +
                QStringLiteral(" Joining %1 listed segments with the part").arg(segments.size()));
        QStringList joined = segments;
        joined.append(part);
        const std::optional<QString> merged = co_await m_files.mergePcmSegments(pcm, joined);
        if (!self)
            co_return;
        if (!merged) {
            report(QStringLiteral("cannot join the segments of ") + id);
            co_return;
        }
    }
    const QString pending(kPendingState);
    const db::RealmUtils::Body body = [id, pcm, pending](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(db::PrimaryKey(id), [&](db::RMeetingMessage& stored) {
            stored.pcmPath = pcm;
            stored.pcmTempPath.clear();
            stored.filePath.clear();
            stored.state = pending;
        });
    };
    const core::Status written = co_await m_realmUtils.write(body);
    if (!self)
        co_return;
    if (!written) {
        // Back where the next attempt looks for it, so the recording is not stranded.
        QString undo;
        if (segments.isEmpty())
            undo = moveReplacing(pcm, part);
        else
            QFile::remove(pcm);
        report(QStringLiteral("cannot record the rescued recording of ") + id +
               QStringLiteral(": ") + written.error().toString() +
               (undo.isEmpty() ? QString() : QStringLiteral("; cannot move it back: ") + undo));
        co_return;
    }
    if (!segments.isEmpty()) {
        QStringList joined = segments;
        joined.append(part);
        auto deleting = m_files.deletePcmSegments(joined);
        co_await deleting;
    }
    logDebug(QStringLiteral("State of ") + id + QStringLiteral(": ") + pending);
    logInfo(kRecoveryArea + QStringLiteral(" Partial recording moved to ") + pcm);
    logInfo(kRecoveryArea + QStringLiteral(" Message ready for upload: ") + id);
}

} // namespace mavunt::sync
