// The upload-and-send road of a meeting message, and the send on its own.
#include "sync/meeting_message_sync_service.h"

#include "api/meeting_grpc_interface.h"
#include "core/sentry_utils.h"
#include "db/realm_utils.h"
#include "media/meeting_utils.h"
#include "sync/sync_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <array>
#include <exception>
#include <span>

namespace mavunt::sync {

using namespace detail;

namespace {

constexpr QLatin1StringView kAudioFormat{"ogg"};
constexpr std::array<QLatin1StringView, 4> kAudioExtensions{
    QLatin1StringView("ogg"), QLatin1StringView("m4a"), QLatin1StringView("mp3"),
    QLatin1StringView("wav")};

bool needsStoredFile(EMeetingMessageType type) {
    return type == MT_AUDIO || type == MT_IMAGE || type == MT_VIDEO;
}

QString exceptionText(const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
}

// The first of base + "." + extension that exists, with its extension.
std::optional<std::pair<QString, QString>>
firstExisting(const QString& base, std::span<const QLatin1StringView> extensions) {
    for (const QLatin1StringView extension : extensions) {
        const QString path = base + QLatin1Char('.') + extension;
        if (QFileInfo(path).isFile())
            return std::pair{path, QString(extension)};
    }
    return std::nullopt;
}

void logFolder(const QString& dir) {
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files, QDir::Name);
    if (!QFileInfo(dir).isDir()) {
        logError(QStringLiteral("Failed to list directory contents: no folder ") + dir);
        return;
    }
    for (const QFileInfo& entry : entries)
        logError(QStringLiteral("  - ") + entry.fileName() + QStringLiteral(" (") +
                 QString::number(double(entry.size()) / 1024.0, 'f', 1) + QStringLiteral(" KB)"));
}

// The Ogg checks of a fresh conversion: the size, then the signature.
core::Status checkOggFile(const QString& path, const QString& messageId) {
    const QString suffix = QStringLiteral(" (messageId: ") + messageId + QLatin1Char(')');
    const qint64 size = QFileInfo(path).size();
    if (size < MeetingMessageSyncService::kMinimumAudioBytes)
        return core::Error::make(core::errc::kInvalidArgument,
                                 QStringLiteral("Audio file too small: %1 bytes").arg(size) +
                                     suffix);
    if (!path.endsWith(QStringLiteral(".ogg"), Qt::CaseInsensitive))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return core::Error::make(core::errc::kInternal,
                                 QStringLiteral("Failed to read file header for validation: ") +
                                     file.errorString() + suffix);
    const QByteArray head = file.read(12);
    if (head.size() >= 4 && !head.startsWith("OggS"))
        return core::Error::make(
            core::errc::kInvalidArgument,
            QStringLiteral(
                "Invalid OGG file header (missing OggS signature). File may be corrupted.") +
                suffix);
    return {};
}

QCoro::Task<bool> sendAudioFile(QPointer<MeetingMessageSyncService> messages, QString meetingId,
                                models::JMeetingMessage message, QString messageId,
                                QString localFilePath, bool skipDuplicateCheck) {
    if (!messages)
        co_return false;
    UploadOptions options;
    options.localFilePath = std::move(localFilePath);
    options.skipDuplicateCheck = skipDuplicateCheck;
    auto sending = messages->uploadFileAndSendMessage(std::move(meetingId), std::move(message),
                                                      std::move(messageId), options);
    co_return co_await sending;
}

} // namespace

AudioFileRoad audioFileRoad(MeetingMessageSyncService* messages, bool skipDuplicateCheck) {
    return [messages = QPointer<MeetingMessageSyncService>(messages),
            skipDuplicateCheck](QString meetingId, models::JMeetingMessage message,
                                QString messageId, QString localFilePath) {
        return sendAudioFile(messages, std::move(meetingId), std::move(message),
                             std::move(messageId), std::move(localFilePath), skipDuplicateCheck);
    };
}

QCoro::Task<bool> MeetingMessageSyncService::uploadFileAndSendMessage(
    QString meetingId, models::JMeetingMessage message, QString messageId, UploadOptions options) {
    QPointer<MeetingMessageSyncService> self(this);
    KeyedLock::Guard road = co_await m_roads.lock(messageId);
    if (!self || !road.holds())
        co_return false;
    co_return co_await runUploadAndSend(std::move(meetingId), std::move(message),
                                        std::move(messageId), std::move(options));
}

QCoro::Task<bool> MeetingMessageSyncService::sendMessage(models::JMeetingMessage message) {
    QPointer<MeetingMessageSyncService> self(this);
    KeyedLock::Guard road = co_await m_roads.lock(message.id());
    if (!self || !road.holds())
        co_return false;
    co_return co_await runSend(std::move(message));
}

QCoro::Task<bool> MeetingMessageSyncService::fail(QString messageId, QString text) {
    logError(text);
    (void)co_await updateMessageState(messageId, EMessageState::failed);
    co_return false;
}

QCoro::Task<core::Status> MeetingMessageSyncService::storeFilePath(QString messageId,
                                                                   QString path) {
    const db::RealmUtils::Body body = [messageId, path](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId),
                                        [&path](db::RMeetingMessage& row) { row.filePath = path; });
    };
    co_return co_await m_realmUtils.write(body);
}

QCoro::Task<bool> MeetingMessageSyncService::runUploadAndSend(QString meetingId,
                                                              models::JMeetingMessage message,
                                                              QString messageId,
                                                              UploadOptions options) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString guardText = QStringLiteral("Error in uploadFileAndSendMessage for ") + messageId;
    try {
        const EMeetingMessageType type = message.type();
        const bool isAudio = type == MT_AUDIO;

        // 1. A recording being rescued holds more audio than its file: wait for the rescue.
        if (isAudio) {
            const RecoveryCheckResult check = shouldWaitForRecovery(messageId);
            if (check.needsWait) {
                logInfo(QStringLiteral("[UPLOAD GUARD] Recovery needed: ") + check.reason);
                logInfo(QStringLiteral("[UPLOAD GUARD] Expected duration: %1s vs current: %2s")
                            .arg(check.expectedSeconds.value_or(0))
                            .arg(message.durationSeconds()));
                const bool recovered = co_await waitForRecovery(messageId);
                if (!self)
                    co_return false;
                if (!recovered) {
                    logWarning(QStringLiteral("[UPLOAD GUARD] The recovery of ") + messageId +
                               QStringLiteral(" did not finish in time; uploading what there is"));
                } else if (const auto row = findRow(m_realmUtils, messageId)) {
                    if (!row->storagePath.isEmpty() &&
                        row->state == messageStateName(EMessageState::sent)) {
                        logInfo(QStringLiteral("Message already uploaded, skipping: ") + messageId);
                        co_return true;
                    }
                    message = models::JMeetingMessage::fromRealm(*row);
                    logInfo(QStringLiteral(
                                "[UPLOAD GUARD] Message reloaded after recovery - new duration: "
                                "%1s")
                                .arg(message.durationSeconds()));
                }
            }
        }

        // 2. Already uploaded and sent.
        if (!options.skipDuplicateCheck) {
            const auto row = findRow(m_realmUtils, messageId);
            if (row && row->state == messageStateName(EMessageState::sent)) {
                if (!row->storagePath.isEmpty()) {
                    logInfo(QStringLiteral("Message already uploaded, skipping: ") + messageId);
                    co_return true;
                }
                logWarning(
                    QStringLiteral("⚠️ Message marked as sent but no storagePath - retrying "
                                   "upload: ") +
                    messageId);
            }
        }

        // 3. The file to upload.
        QString fileToUpload;
        if (isAudio) {
            core::Result<QString> found =
                co_await findAudioFile(meetingId, messageId, options.localFilePath);
            if (!self)
                co_return false;
            if (!found) {
                logError(guardText + QStringLiteral(": ") + found.error().message);
                (void)co_await updateMessageState(messageId, EMessageState::failed);
                co_return false;
            }
            fileToUpload = found.value();
            if (fileToUpload.isEmpty() || !QFileInfo(fileToUpload).isFile())
                co_return co_await fail(
                    messageId, QStringLiteral("No audio file available for upload: ") + messageId);
        } else if (type == MT_IMAGE || type == MT_VIDEO) {
            const auto row = findRow(m_realmUtils, messageId);
            if (row && !row->filePath.isEmpty() && QFileInfo(row->filePath).isFile()) {
                fileToUpload = row->filePath;
            } else {
                co_return co_await fail(messageId,
                                        (type == MT_IMAGE ? QStringLiteral("Image file not found "
                                                                           "for upload: ")
                                                          : QStringLiteral("Video file not found "
                                                                           "for upload: ")) +
                                            messageId);
            }
        }

        // 4. Upload.
        if (!fileToUpload.isEmpty()) {
            QElapsedTimer stopwatch;
            stopwatch.start();
            if (isAudio) {
                const core::Status valid =
                    co_await checkUploadFile(fileToUpload, messageId, message.durationSeconds());
                if (!self)
                    co_return false;
                if (!valid) {
                    logError(QStringLiteral("[UPLOAD VALIDATION] ") + valid.error().message);
                    const auto row = findRow(m_realmUtils, messageId);
                    if (row && !row->pcmTempPath.isEmpty()) {
                        logError(QStringLiteral("[UPLOAD VALIDATION] pcmTempPath: ") +
                                 row->pcmTempPath);
                        (void)co_await updateMessageState(messageId, EMessageState::processing);
                        logWarning(QStringLiteral("[UPLOAD VALIDATION] The segments of ") +
                                   messageId +
                                   QStringLiteral(" are not merged yet; it waits for them"));
                        co_return false;
                    }
                    logError(QStringLiteral("[UPLOAD VALIDATION] Duration: %1s, Path: ")
                                 .arg(message.durationSeconds()) +
                             fileToUpload);
                    core::sentryUtils.report(QStringLiteral("[UPLOAD VALIDATION]"),
                                             QStringLiteral("Audio file check failed"),
                                             valid.error().message);
                    (void)co_await updateMessageState(messageId, EMessageState::failed);
                    co_return false;
                }
                logInfo(QStringLiteral("[UPLOAD] ✅ File validation passed: ") +
                        megabytes(QFileInfo(fileToUpload).size()) +
                        QStringLiteral("MB for %1s").arg(message.durationSeconds()));
            }

            stopwatch.restart();
            const core::Status uploading =
                co_await updateMessageState(messageId, EMessageState::uploading);
            if (!self)
                co_return false;
            if (!uploading)
                co_return co_await fail(messageId, guardText + QStringLiteral(": ") +
                                                       uploading.error().toString());
            logInfo(QStringLiteral("[UPLOAD TRACE] updateMessageState(uploading) took %1ms")
                        .arg(stopwatch.restart()));

            auto uploaded =
                co_await m_files.uploadAudioFileToStorage(fileToUpload, meetingId, messageId);
            if (!self)
                co_return false;
            logInfo(QStringLiteral("[UPLOAD TRACE] Firebase storage upload took %1ms")
                        .arg(stopwatch.restart()));
            if (!uploaded)
                co_return co_await fail(messageId, guardText + QStringLiteral(": ") +
                                                       uploaded.error().toString());
            if (!uploaded.value())
                co_return co_await fail(
                    messageId, QStringLiteral("Firebase upload failed for message: ") + messageId);
            const cloud::StorageReference ref = *uploaded.value();

            const core::Result<QString> url = co_await ref.getDownloadUrl();
            if (!self)
                co_return false;
            logInfo(
                QStringLiteral("[UPLOAD TRACE] getDownloadURL took %1ms").arg(stopwatch.restart()));
            if (!url)
                co_return co_await fail(messageId,
                                        guardText + QStringLiteral(": ") + url.error().toString());
            const QString storagePath = ref.toGsUri();
            const QString downloadUrl = url.value();
            const qint64 fileSize = QFileInfo(fileToUpload).size();
            logInfo(QStringLiteral("[UPLOAD TRACE] fileToUpload.length() took %1ms")
                        .arg(stopwatch.restart()));
            message = message.copyWith([&](models::JMeetingMessage::Fields& f) {
                f.storagePath = storagePath;
                f.downloadUrl = downloadUrl;
                f.fileSize = fileSize;
            });

            const db::RealmUtils::Body body = [messageId, storagePath, downloadUrl, fileSize,
                                               isAudio, fileToUpload](db::WriteTxn& txn) {
                txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId),
                                                [&](db::RMeetingMessage& row) {
                                                    row.storagePath = storagePath;
                                                    row.downloadUrl = downloadUrl;
                                                    row.fileSize = fileSize;
                                                    if (isAudio)
                                                        row.filePath = fileToUpload;
                                                });
            };
            const core::Status stored = co_await m_realmUtils.write(body);
            if (!self)
                co_return false;
            logInfo(QStringLiteral("[UPLOAD TRACE] Realm write (storage info) took %1ms")
                        .arg(stopwatch.restart()));
            // Without the stored location a later retry would upload the file again.
            if (!stored)
                co_return co_await fail(messageId, guardText + QStringLiteral(": ") +
                                                       stored.error().toString());
            removeUploadProgress(messageId);
        }

        // 5. Send.
        QElapsedTimer sending;
        sending.start();
        const bool sent = co_await runSend(message);
        logInfo(QStringLiteral("[UPLOAD TRACE] sendMessage took %1ms").arg(sending.elapsed()));
        co_return sent;
    } catch (const std::exception& e) {
        logError(guardText + QStringLiteral(": ") + exceptionText(e));
    }
    if (self)
        (void)co_await updateMessageState(messageId, EMessageState::failed);
    co_return false;
}

QCoro::Task<core::Result<QString>>
MeetingMessageSyncService::findAudioFile(QString meetingId, QString messageId,
                                         std::optional<QString> localFilePath) {
    QPointer<MeetingMessageSyncService> self(this);
    if (localFilePath && !localFilePath->isEmpty())
        co_return *localFilePath;
    const auto row = findRow(m_realmUtils, messageId);
    if (!row)
        co_return QString();
    const core::Result<QString> dir = m_files.getAudioDir(meetingId);
    if (!dir)
        co_return dir.error();
    const QString base = dir.value() + QLatin1Char('/') + messageId;

    // Records a found file in the row; the road stops when that cannot be written.
    const auto takeFile = [this, messageId](QString path) -> QCoro::Task<core::Result<QString>> {
        const core::Status stored = co_await storeFilePath(messageId, path);
        if (!stored)
            co_return stored.error();
        co_return path;
    };

    if (!row->filePath.isEmpty()) {
        // Known file.
        if (QFileInfo(row->filePath).isFile())
            co_return row->filePath;
        logError(kAudioFormat + QStringLiteral(" file not found at ") + row->filePath +
                 QStringLiteral(" for message: ") + messageId);
        if (const auto found = firstExisting(base, kAudioExtensions)) {
            logInfo(QStringLiteral("[RECOVERY] Found existing audio file with .") + found->second +
                    QStringLiteral(" extension for ") + messageId);
            core::Result<QString> taken = co_await takeFile(found->first);
            if (taken)
                logInfo(QStringLiteral("[RECOVERY] Successfully recovered audio file: ") +
                        found->first);
            co_return taken;
        }
        if (row->pcmPath.isEmpty() || !QFileInfo(row->pcmPath).isFile()) {
            logError(QStringLiteral("[RECOVERY] No PCM file found at ") + row->pcmPath);
            co_return QString();
        }
        logDebug(QStringLiteral("[RECOVERY] Trying to re-generate ") + kAudioFormat +
                 QStringLiteral(" from existing PCM for ") + messageId);
        QString pcmBase = row->pcmPath;
        pcmBase.chop(QStringLiteral(".pcm").size() * int(pcmBase.endsWith(QStringLiteral(".pcm"))));
        const auto session = co_await m_files.compressPcmToCompatibleFile(pcmBase);
        if (!self)
            co_return QString();
        const QString ogg = pcmBase + QStringLiteral(".ogg");
        if (session && session->isSuccess() && QFileInfo(ogg).isFile()) {
            core::Result<QString> taken = co_await takeFile(ogg);
            if (taken)
                logInfo(QStringLiteral("[RECOVERY] Successfully recovered ") + kAudioFormat +
                        QStringLiteral(" for ") + messageId);
            co_return taken;
        }
        logError(QStringLiteral("[RECOVERY] PCM to ") + kAudioFormat +
                 QStringLiteral(" recovery failed for ") + messageId);
        co_return QString();
    }

    if (!row->pcmPath.isEmpty()) {
        // Convert the merged recording.
        const core::Status processing =
            co_await updateMessageState(messageId, EMessageState::processing);
        if (!self)
            co_return QString();
        if (!processing)
            co_return processing.error();
        const QString pcm = base + QStringLiteral(".pcm");
        if (!QFileInfo(pcm).isFile())
            co_return QString();
        logDebug(QStringLiteral("Converting PCM to ") + kAudioFormat +
                 QStringLiteral(" for message: ") + messageId);
        const auto session = co_await m_files.compressPcmToCompatibleFile(base);
        if (!self)
            co_return QString();
        const QString ogg = base + QStringLiteral(".ogg");
        if (!session || !session->isSuccess()) {
            logError(QStringLiteral("FFmpeg conversion failed for message: ") + messageId);
            const QString log = session ? session->log : session.error().toString();
            for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                logError(line);
            co_return QString();
        }
        if (QFileInfo(ogg).isFile()) {
            logInfo(QStringLiteral("✅ Audio conversion successful: ") + ogg + QStringLiteral(" (") +
                    megabytes(QFileInfo(ogg).size()) + QStringLiteral(" MB)"));
            const core::Status valid = checkOggFile(ogg, messageId);
            if (!valid) {
                logError(QStringLiteral("[VALIDATION] ❌ ") + valid.error().message);
                core::sentryUtils.report(QStringLiteral("[VALIDATION]"),
                                         QStringLiteral("Converted recording is unusable"),
                                         valid.error().message);
                co_return valid.error();
            }
            logInfo(QStringLiteral(
                        "[VALIDATION] ✅ File integrity checks passed (size: %1 bytes, format: ")
                        .arg(QFileInfo(ogg).size()) +
                    kAudioFormat + QLatin1Char(')'));
            co_return co_await takeFile(ogg);
        }
        logError(QStringLiteral("❌ Audio file not found after conversion: ") + ogg);
        logError(QStringLiteral("   messageId: ") + messageId);
        logError(QStringLiteral("   audioFormat: ") + kAudioFormat);
        logError(QStringLiteral("   FFmpeg returnCode: %1").arg(session->returnCode.value_or(-1)));
        core::sentryUtils.report(QStringLiteral("[RECOVERY]"),
                                 QStringLiteral("Audio file not found after FFmpeg conversion "
                                                "succeeded (messageId: ") +
                                     messageId + QStringLiteral(", format: ") + kAudioFormat +
                                     QLatin1Char(')'));
        logFolder(dir.value());
        // A file of the message under another extension is taken under its own name, so that its
        // content type matches what it holds.
        if (const auto found =
                firstExisting(base, std::array{QLatin1StringView("ogg"), QLatin1StringView("m4a"),
                                               QLatin1StringView("mp3")})) {
            logWarning(QStringLiteral("[RECOVERY] Found file with wrong extension: ") + messageId +
                       QLatin1Char('.') + found->second + QStringLiteral(" (expected: ") +
                       kAudioFormat + QLatin1Char(')'));
            co_return co_await takeFile(found->first);
        }
        co_return QString();
    }

    // Search the audio folder.
    logWarning(QStringLiteral("[UPLOAD-FIX] filePath is empty, checking if audio file exists on "
                              "disk for ") +
               messageId);
    if (const auto found = firstExisting(base, kAudioExtensions)) {
        logInfo(QStringLiteral("[UPLOAD-FIX] ✅ Found audio file: ") + messageId + QLatin1Char('.') +
                found->second + QStringLiteral(" (") + megabytes(QFileInfo(found->first).size()) +
                QStringLiteral(" MB)"));
        core::Result<QString> taken = co_await takeFile(found->first);
        if (taken)
            logInfo(QStringLiteral("[UPLOAD-FIX] Updated Realm with filePath: ") + found->first);
        co_return taken;
    }
    logWarning(QStringLiteral("[UPLOAD-FIX] No audio file of ") + messageId +
               QStringLiteral(" in ") + dir.value());
    if (!row->pcmTempPath.isEmpty())
        logWarning(QStringLiteral("[UPLOAD-FIX] Found pcmTempPath, temp segments may exist: ") +
                   row->pcmTempPath);
    co_return QString();
}

QCoro::Task<core::Status> MeetingMessageSyncService::checkUploadFile(QString path,
                                                                     QString messageId,
                                                                     qint64 durationSeconds) {
    const core::Status header = checkOggFile(path, messageId);
    if (!header || durationSeconds <= 0)
        co_return header;
    // The length FFmpeg reads from the file itself: a quiet room compresses to little, so the
    // size says nothing about how much was recorded. "file:" keeps any name a plain file.
    const QStringList arguments = {QStringLiteral("-v"),
                                   QStringLiteral("error"),
                                   QStringLiteral("-show_entries"),
                                   QStringLiteral("format=duration"),
                                   QStringLiteral("-of"),
                                   QStringLiteral("default=noprint_wrappers=1:nokey=1"),
                                   QStringLiteral("file:") + path};
    const media::FFmpegSession probe = co_await probeRunner().execute(
        arguments, media::FFmpegTimeLimit().forAudioSeconds(double(durationSeconds)));
    const QString suffix = QStringLiteral(" (messageId: ") + messageId + QLatin1Char(')');
    if (!probe.returnCode) {
        logWarning(QStringLiteral("[UPLOAD VALIDATION] Cannot probe the duration of ") + path +
                   QStringLiteral(": ") + probe.log.trimmed());
        co_return core::Status();
    }
    if (*probe.returnCode != 0)
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("Audio file cannot be read: ") +
                                        probe.log.trimmed().section(QLatin1Char('\n'), -1) +
                                        suffix);
    bool parsed = false;
    const double seconds =
        probe.log.trimmed().section(QLatin1Char('\n'), -1).trimmed().toDouble(&parsed);
    if (!parsed) {
        logWarning(QStringLiteral("[UPLOAD VALIDATION] No duration known for ") + path);
        co_return core::Status();
    }
    if (seconds * 2 < double(durationSeconds))
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("Audio file too short: %1s of %2s recorded")
                                            .arg(seconds, 0, 'f', 1)
                                            .arg(durationSeconds) +
                                        suffix);
    logInfo(QStringLiteral("[UPLOAD VALIDATION] Probed %1s for %2s recorded")
                .arg(seconds, 0, 'f', 1)
                .arg(durationSeconds));
    co_return core::Status();
}

QCoro::Task<bool> MeetingMessageSyncService::runSend(models::JMeetingMessage message) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString id = message.id();
    try {
        logInfo(QStringLiteral("Sending message: ") + id);
        if (needsStoredFile(message.type()) &&
            (message.storagePath().isEmpty() || message.downloadUrl().isEmpty()))
            co_return co_await fail(
                id, QStringLiteral("Cannot send audio/image message without storagePath: ") + id);
        const Delivery delivery = co_await deliver(message);
        switch (delivery.kind) {
        case Delivery::Sent:
            logInfo(QStringLiteral("Message sent successfully: ") + id);
            co_return true;
        case Delivery::Unauthorized:
            logWarning(QStringLiteral("User not authorized to send messages to this meeting: ") +
                       id);
            co_return false;
        case Delivery::Failed:
            co_return co_await fail(id,
                                    QStringLiteral("Failed to send message: ") + delivery.error);
        case Delivery::Stopped:
            co_return false;
        }
        co_return false;
    } catch (const std::exception& e) {
        logError(QStringLiteral("Failed to send message: ") + exceptionText(e));
    }
    if (self)
        (void)co_await updateMessageState(id, EMessageState::failed);
    co_return false;
}

QCoro::Task<MeetingMessageSyncService::Delivery>
MeetingMessageSyncService::deliver(models::JMeetingMessage message) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString id = message.id();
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
    if (error && error->contains(QLatin1String(kNotAuthorizedText))) {
        const core::Status refused = co_await updateMessageState(id, EMessageState::unauthorized);
        co_return Delivery{refused ? Delivery::Unauthorized : Delivery::Stopped, {}};
    }
    co_return Delivery{Delivery::Failed, error.value_or(QStringLiteral("no message came back"))};
}

} // namespace mavunt::sync
