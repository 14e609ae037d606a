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

// What is left to know when FFmpeg said it converted but no file came out.
void logMissingConversion(const QString& messageId, const QString& ogg, int returnCode,
                          const QString& dir) {
    logError(QStringLiteral("❌ Audio file not found after conversion: ") + ogg);
    logError(QStringLiteral("   messageId: ") + messageId);
    logError(QStringLiteral("   audioFormat: ") + kAudioFormat);
    logError(QStringLiteral("   FFmpeg returnCode: %1").arg(returnCode));
    core::sentryUtils.report(QStringLiteral("[RECOVERY]"),
                             QStringLiteral("Audio file not found after FFmpeg conversion "
                                            "succeeded (messageId: ") +
                                 messageId + QStringLiteral(", format: ") + kAudioFormat +
                                 QLatin1Char(')'));
    logFolder(dir);
}

QCoro::Task<core::Status> sendAudioFile(QPointer<MeetingMessageSyncService> messages,
                                        QString meetingId, models::JMeetingMessage message,
                                        QString messageId, QString localFilePath,
                                        bool skipDuplicateCheck) {
    if (!messages)
        co_return core::Status::failure(core::errc::kCancelled);
    UploadOptions options;
    options.localFilePath = std::move(localFilePath);
    options.skipDuplicateCheck = skipDuplicateCheck;
    auto sending = messages->uploadFileAndSendMessage(std::move(meetingId), std::move(message),
                                                      std::move(messageId), options);
    co_return co_await sending;
}

core::Status gone() {
    return core::Status::failure(core::errc::kCancelled,
                                 QStringLiteral("the message service went away"));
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

QCoro::Task<core::Status> MeetingMessageSyncService::uploadFileAndSendMessage(
    QString meetingId, models::JMeetingMessage message, QString messageId, UploadOptions options) {
    QPointer<MeetingMessageSyncService> self(this);
    KeyedLock::Guard road = co_await m_roads.lock(messageId);
    if (!self || !road.holds())
        co_return gone();
    co_return co_await runUploadAndSend(UploadRun{std::move(meetingId), std::move(message),
                                                  std::move(messageId), std::move(options),
                                                  QString()});
}

QCoro::Task<core::Status> MeetingMessageSyncService::sendMessage(models::JMeetingMessage message) {
    QPointer<MeetingMessageSyncService> self(this);
    KeyedLock::Guard road = co_await m_roads.lock(message.id());
    if (!self || !road.holds())
        co_return gone();
    co_return co_await runSend(std::move(message));
}

QCoro::Task<core::Status> MeetingMessageSyncService::fail(QString messageId, core::Errc code,
                                                          QString text) {
    co_return co_await fail(std::move(messageId), core::Error::make(code, std::move(text)));
}

QCoro::Task<core::Status> MeetingMessageSyncService::fail(QString messageId, core::Error error) {
    logError(error.message);
    (void)co_await updateMessageState(messageId, EMessageState::failed);
    co_return error;
}

QCoro::Task<core::Status> MeetingMessageSyncService::storeFilePath(QString messageId,
                                                                   QString path) {
    const db::RealmUtils::Body body = [messageId, path](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId),
                                        [&path](db::RMeetingMessage& row) { row.filePath = path; });
    };
    co_return co_await m_realmUtils.write(body);
}

QCoro::Task<core::Result<QString>> MeetingMessageSyncService::takeFile(QString messageId,
                                                                       QString path) {
    const core::Status stored = co_await storeFilePath(messageId, path);
    if (!stored)
        co_return stored.error();
    co_return path;
}

QCoro::Task<core::Status> MeetingMessageSyncService::runUploadAndSend(UploadRun run) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString messageId = run.messageId;
    try {
        co_return co_await uploadSteps(run);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error in uploadFileAndSendMessage for ") + messageId +
                 QStringLiteral(": ") + exceptionText(e));
    }
    if (!self)
        co_return gone();
    (void)co_await updateMessageState(messageId, EMessageState::failed);
    co_return core::Status::failure(core::errc::kInternal,
                                    QStringLiteral("the upload of ") + messageId +
                                        QStringLiteral(" stopped on an exception"));
}

QCoro::Task<core::Status> MeetingMessageSyncService::uploadSteps(UploadRun& run) {
    QPointer<MeetingMessageSyncService> self(this);
    // 1. A recording being rescued holds more audio than its file: wait for the rescue.
    if (run.message.type() == MT_AUDIO) {
        const core::Result<bool> rescued = co_await awaitRescue(run);
        if (!rescued)
            co_return rescued.error();
        if (rescued.value())
            co_return core::Status();
    }
    // 2. Already uploaded and sent.
    if (!run.options.skipDuplicateCheck && isAlreadyUploaded(run.messageId))
        co_return core::Status();
    // 3. The file to upload.
    core::Result<QString> file = co_await fileToUpload(run);
    if (!self)
        co_return gone();
    if (!file)
        co_return file.error();
    run.file = std::move(file).value();
    // 4. Upload.
    if (!run.file.isEmpty()) {
        const core::Status uploaded = co_await uploadFile(run);
        if (!uploaded)
            co_return uploaded;
    }
    // 5. Send.
    QElapsedTimer sending;
    sending.start();
    const core::Status sent = co_await runSend(run.message);
    logInfo(QStringLiteral("[UPLOAD TRACE] sendMessage took %1ms").arg(sending.elapsed()));
    co_return sent;
}

QCoro::Task<core::Result<bool>> MeetingMessageSyncService::awaitRescue(UploadRun& run) {
    QPointer<MeetingMessageSyncService> self(this);
    const RecoveryCheckResult check = shouldWaitForRecovery(run.messageId);
    if (!check.needsWait)
        co_return false;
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
    if (!row->storagePath.isEmpty() && row->state == messageStateName(EMessageState::sent)) {
        logInfo(QStringLiteral("Message already uploaded, skipping: ") + run.messageId);
        co_return true;
    }
    run.message = models::JMeetingMessage::fromRealm(*row);
    logInfo(QStringLiteral("[UPLOAD GUARD] Message reloaded after recovery - new duration: %1s")
                .arg(run.message.durationSeconds()));
    co_return false;
}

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

QCoro::Task<core::Result<QString>> MeetingMessageSyncService::fileToUpload(const UploadRun& run) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString& messageId = run.messageId;
    const EMeetingMessageType type = run.message.type();
    if (type == MT_AUDIO) {
        core::Result<QString> found =
            co_await findAudioFile(run.meetingId, messageId, run.options.localFilePath);
        if (!self)
            co_return gone().error();
        if (!found) {
            logError(QStringLiteral("Error in uploadFileAndSendMessage for ") + messageId +
                     QStringLiteral(": ") + found.error().message);
            (void)co_await updateMessageState(messageId, EMessageState::failed);
            co_return found.error();
        }
        if (found.value().isEmpty() || !QFileInfo(found.value()).isFile())
            co_return (
                co_await fail(messageId, core::errc::kNotFound,
                              QStringLiteral("No audio file available for upload: ") + messageId))
                .error();
        co_return found;
    }
    if (type != MT_IMAGE && type != MT_VIDEO)
        co_return QString();
    const auto row = findRow(m_realmUtils, messageId);
    if (row && !row->filePath.isEmpty() && QFileInfo(row->filePath).isFile())
        co_return row->filePath;
    const QString what = type == MT_IMAGE ? QStringLiteral("Image file not found for upload: ")
                                          : QStringLiteral("Video file not found for upload: ");
    co_return (co_await fail(messageId, core::errc::kNotFound, what + messageId)).error();
}

QCoro::Task<core::Status> MeetingMessageSyncService::validateAudioFile(const UploadRun& run) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString& messageId = run.messageId;
    const qint64 seconds = run.message.durationSeconds();
    const core::Status valid = co_await checkUploadFile(run.file, messageId, seconds);
    if (!self)
        co_return gone();
    if (valid) {
        logInfo(QStringLiteral("[UPLOAD] ✅ File validation passed: ") +
                megabytes(QFileInfo(run.file).size()) + QStringLiteral("MB for %1s").arg(seconds));
        co_return valid;
    }
    logError(QStringLiteral("[UPLOAD VALIDATION] ") + valid.error().message);
    const auto row = findRow(m_realmUtils, messageId);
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
    core::sentryUtils.report(QStringLiteral("[UPLOAD VALIDATION]"),
                             QStringLiteral("Audio file check failed"), valid.error().message);
    (void)co_await updateMessageState(messageId, EMessageState::failed);
    co_return valid;
}

QCoro::Task<core::Status> MeetingMessageSyncService::uploadFile(UploadRun& run) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString messageId = run.messageId;
    const QString guardText = QStringLiteral("Error in uploadFileAndSendMessage for ") + messageId;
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

    auto uploaded = co_await m_files.uploadAudioFileToStorage(run.file, run.meetingId, messageId);
    if (!self)
        co_return gone();
    logInfo(QStringLiteral("[UPLOAD TRACE] Firebase storage upload took %1ms")
                .arg(stopwatch.restart()));
    if (!uploaded)
        co_return co_await failWith(uploaded.error());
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
    run.message = run.message.copyWith([&](models::JMeetingMessage::Fields& f) {
        f.storagePath = storagePath;
        f.downloadUrl = downloadUrl;
        f.fileSize = fileSize;
    });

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

QCoro::Task<core::Result<QString>>
MeetingMessageSyncService::findAudioFile(QString meetingId, QString messageId,
                                         std::optional<QString> localFilePath) {
    if (localFilePath && !localFilePath->isEmpty())
        co_return *localFilePath;
    const auto row = findRow(m_realmUtils, messageId);
    if (!row)
        co_return QString();
    const core::Result<QString> dir = m_files.getAudioDir(meetingId);
    if (!dir)
        co_return dir.error();
    const QString base = dir.value() + QLatin1Char('/') + messageId;
    if (!row->filePath.isEmpty())
        co_return co_await recoverNamedFile(*row, base);
    if (!row->pcmPath.isEmpty())
        co_return co_await convertMergedRecording(messageId, base, dir.value());
    co_return co_await searchAudioFolder(*row, base, dir.value());
}

QCoro::Task<core::Result<QString>>
MeetingMessageSyncService::recoverNamedFile(db::RMeetingMessage row, QString base) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString messageId = row.id;
    if (QFileInfo(row.filePath).isFile())
        co_return row.filePath;
    logError(kAudioFormat + QStringLiteral(" file not found at ") + row.filePath +
             QStringLiteral(" for message: ") + messageId);
    if (const auto found = firstExisting(base, kAudioExtensions)) {
        logInfo(QStringLiteral("[RECOVERY] Found existing audio file with .") + found->second +
                QStringLiteral(" extension for ") + messageId);
        core::Result<QString> taken = co_await takeFile(messageId, found->first);
        if (taken)
            logInfo(QStringLiteral("[RECOVERY] Successfully recovered audio file: ") +
                    found->first);
        co_return taken;
    }
    if (row.pcmPath.isEmpty() || !QFileInfo(row.pcmPath).isFile()) {
        logError(QStringLiteral("[RECOVERY] No PCM file found at ") + row.pcmPath);
        co_return QString();
    }
    logDebug(QStringLiteral("[RECOVERY] Trying to re-generate ") + kAudioFormat +
             QStringLiteral(" from existing PCM for ") + messageId);
    QString pcmBase = row.pcmPath;
    pcmBase.chop(QStringLiteral(".pcm").size() * int(pcmBase.endsWith(QStringLiteral(".pcm"))));
    const auto session = co_await m_files.compressPcmToCompatibleFile(pcmBase);
    if (!self)
        co_return QString();
    const QString ogg = pcmBase + QStringLiteral(".ogg");
    if (session && session->isSuccess() && QFileInfo(ogg).isFile()) {
        core::Result<QString> taken = co_await takeFile(messageId, ogg);
        if (taken)
            logInfo(QStringLiteral("[RECOVERY] Successfully recovered ") + kAudioFormat +
                    QStringLiteral(" for ") + messageId);
        co_return taken;
    }
    logError(QStringLiteral("[RECOVERY] PCM to ") + kAudioFormat +
             QStringLiteral(" recovery failed for ") + messageId);
    co_return QString();
}

QCoro::Task<core::Result<QString>>
MeetingMessageSyncService::convertMergedRecording(QString messageId, QString base, QString dir) {
    QPointer<MeetingMessageSyncService> self(this);
    const core::Status processing =
        co_await updateMessageState(messageId, EMessageState::processing);
    if (!self)
        co_return QString();
    if (!processing)
        co_return processing.error();
    if (!QFileInfo(base + QStringLiteral(".pcm")).isFile())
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
        logInfo(
            QStringLiteral("[VALIDATION] ✅ File integrity checks passed (size: %1 bytes, format: ")
                .arg(QFileInfo(ogg).size()) +
            kAudioFormat + QLatin1Char(')'));
        co_return co_await takeFile(messageId, ogg);
    }
    logMissingConversion(messageId, ogg, session->returnCode.value_or(-1), dir);
    // A file of the message under another extension is taken under its own name, so that its
    // content type matches what it holds.
    if (const auto found =
            firstExisting(base, std::array{QLatin1StringView("ogg"), QLatin1StringView("m4a"),
                                           QLatin1StringView("mp3")})) {
        logWarning(QStringLiteral("[RECOVERY] Found file with wrong extension: ") + messageId +
                   QLatin1Char('.') + found->second + QStringLiteral(" (expected: ") +
                   kAudioFormat + QLatin1Char(')'));
        co_return co_await takeFile(messageId, found->first);
    }
    co_return QString();
}

QCoro::Task<core::Result<QString>>
MeetingMessageSyncService::searchAudioFolder(db::RMeetingMessage row, QString base, QString dir) {
    const QString messageId = row.id;
    logWarning(QStringLiteral("[UPLOAD-FIX] filePath is empty, checking if audio file exists on "
                              "disk for ") +
               messageId);
    if (const auto found = firstExisting(base, kAudioExtensions)) {
        logInfo(QStringLiteral("[UPLOAD-FIX] ✅ Found audio file: ") + messageId + QLatin1Char('.') +
                found->second + QStringLiteral(" (") + megabytes(QFileInfo(found->first).size()) +
                QStringLiteral(" MB)"));
        core::Result<QString> taken = co_await takeFile(messageId, found->first);
        if (taken)
            logInfo(QStringLiteral("[UPLOAD-FIX] Updated Realm with filePath: ") + found->first);
        co_return taken;
    }
    logWarning(QStringLiteral("[UPLOAD-FIX] No audio file of ") + messageId +
               QStringLiteral(" in ") + dir);
    if (!row.pcmTempPath.isEmpty())
        logWarning(QStringLiteral("[UPLOAD-FIX] Found pcmTempPath, temp segments may exist: ") +
                   row.pcmTempPath);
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

QCoro::Task<core::Status> MeetingMessageSyncService::runSend(models::JMeetingMessage message) {
    QPointer<MeetingMessageSyncService> self(this);
    const QString id = message.id();
    try {
        logInfo(QStringLiteral("Sending message: ") + id);
        if (needsStoredFile(message.type()) &&
            (message.storagePath().isEmpty() || message.downloadUrl().isEmpty()))
            co_return co_await fail(
                id, core::errc::kFailedPrecondition,
                QStringLiteral("Cannot send audio/image message without storagePath: ") + id);
        const Delivery delivery = co_await deliver(message);
        switch (delivery.kind) {
        case Delivery::Sent:
            logInfo(QStringLiteral("Message sent successfully: ") + id);
            co_return core::Status();
        case Delivery::Unauthorized:
            logWarning(QStringLiteral("User not authorized to send messages to this meeting: ") +
                       id);
            co_return core::Status::failure(core::errc::kPermissionDenied,
                                            QLatin1String(kNotAuthorizedText));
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
    (void)co_await updateMessageState(id, EMessageState::failed);
    co_return core::Status::failure(core::errc::kInternal,
                                    QStringLiteral("the send of ") + id +
                                        QStringLiteral(" stopped on an exception"));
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
