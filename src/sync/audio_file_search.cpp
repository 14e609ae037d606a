// Finding, rebuilding and checking the audio file of a message before its upload.
#include "sync/meeting_message_sync_service.h"

#include "core/sentry_utils.h"
#include "db/realm_utils.h"
#include "media/meeting_utils.h"
#include "sync/sync_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <array>
#include <span>

namespace mavunt::sync {

using namespace detail;

namespace {

// Used only in the wording of logs and reports. The ".ogg" paths below are spelled out on their
// own, so changing this value alone does not change what is converted or looked for.
constexpr QLatin1StringView kAudioFormat{"ogg"};
// The order is the preference: if both m1.ogg and m1.wav exist, firstExisting takes m1.ogg.
constexpr std::array<QLatin1StringView, 4> kAudioExtensions{
    QLatin1StringView("ogg"), QLatin1StringView("m4a"), QLatin1StringView("mp3"),
    QLatin1StringView("wav")};

// The first of base + "." + extension that exists, with its extension.
std::optional<std::pair<QString, QString>>
firstExisting(const QString& base, std::span<const QLatin1StringView> extensions) {
    // The base comes without a dot: "/audio/m1" is tried as "/audio/m1.ogg", then "/audio/m1.m4a"
    // and so on. A folder of that name does not count, because isFile is false for it.
    for (const QLatin1StringView extension : extensions) {
        const QString path = base + QLatin1Char('.') + extension;
        if (QFileInfo(path).isFile())
            return std::pair{path, QString(extension)};
    }
    return std::nullopt;
}

void logFolder(const QString& dir) {
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files, QDir::Name);
    // A missing folder also gives an empty entry list, so this check tells it apart from a folder
    // that is there but holds no files, for which nothing is logged.
    if (!QFileInfo(dir).isDir()) {
        logError(QStringLiteral("Failed to list directory contents: no folder ") + dir);
        return;
    }
    // Sizes are in units of 1024 bytes with one decimal: 1536 bytes are logged as "1.5 KB".
    for (const QFileInfo& entry : entries)
        logError(QStringLiteral("  - ") + entry.fileName() + QStringLiteral(" (") +
                 QString::number(double(entry.size()) / 1024.0, 'f', 1) + QStringLiteral(" KB)"));
}

// The Ogg checks of a fresh conversion: the size, then the signature.
core::Status checkOggFile(const QString& path, const QString& messageId) {
    const QString suffix = QStringLiteral(" (messageId: ") + messageId + QLatin1Char(')');
    // QFileInfo gives size 0 for a file that does not exist, so a missing file is reported as too
    // small rather than as missing.
    const qint64 size = QFileInfo(path).size();
    if (size < MeetingMessageSyncService::kMinimumAudioBytes)
        return core::Error::make(core::errc::kInvalidArgument,
                                 QStringLiteral("Audio file too small: %1 bytes").arg(size) +
                                     suffix);
    // Files recovered under another extension, such as .m4a, pass on their size alone; the
    // signature is asked only of names ending in .ogg, in any letter case.
    if (!path.endsWith(QStringLiteral(".ogg"), Qt::CaseInsensitive))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return core::Error::make(core::errc::kInternal,
                                 QStringLiteral("Failed to read file header for validation: ") +
                                     file.errorString() + suffix);
    const QByteArray head = file.read(12);
    // An Ogg stream begins with the four bytes "OggS". Fewer than four bytes read gives no verdict
    // here, so such a file is not called corrupted.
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

} // namespace

QCoro::Task<core::Status> MeetingMessageSyncService::storeFilePath(QString messageId,
                                                                   QString path) {
    // The outer body owns copies of the id and the path. The inner one refers to that copied path,
    // which relies on modify running it before it returns.
    const db::RealmUtils::Body body = [messageId, path](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId),
                                        [&path](db::RMeetingMessage& row) { row.filePath = path; });
    };
    co_return co_await m_realmUtils.write(body);
}

// Hands the path on only once the row names it. If the write fails, the caller gets the write's
// error instead of the path, even though the file exists.
QCoro::Task<core::Result<QString>> MeetingMessageSyncService::takeFile(QString messageId,
                                                                       QString path) {
    const core::Status stored = co_await storeFilePath(messageId, path);
    if (!stored)
        co_return stored.error();
    co_return path;
}

// Picks one way to the file by what is known, in this order: the caller's path, the row's
// filePath, the row's pcmPath, then a search by name. An empty string means that no file was
// found; an error means that a step such as a database write, the folder lookup or the validation
// failed. Callers have to tell the two apart.
QCoro::Task<core::Result<QString>>
MeetingMessageSyncService::findAudioFile(QString meetingId, QString messageId,
                                         std::optional<QString> localFilePath) {
    // A path from the caller is returned as it is, with no look at the disk and no write to the
    // row.
    if (localFilePath && !localFilePath->isEmpty())
        co_return *localFilePath;
    const auto row = findRow(m_realmUtils, messageId);
    if (!row)
        co_return QString();
    const core::Result<QString> dir = m_files.getAudioDir(meetingId);
    if (!dir)
        co_return dir.error();
    // The common stem of the message's files: folder "/audio/7" and message "m1" give
    // "/audio/7/m1", to which the steps below add the extensions.
    const QString base = dir.value() + QLatin1Char('/') + messageId;
    // A filled filePath goes first even if pcmPath is filled too; recoverNamedFile falls back on
    // the PCM itself when the named file is gone.
    if (!row->filePath.isEmpty())
        co_return co_await recoverNamedFile(*row, base);
    if (!row->pcmPath.isEmpty())
        co_return co_await convertMergedRecording(messageId, base, dir.value());
    co_return co_await searchAudioFolder(*row, base, dir.value());
}

// Tries the file the row names, then the message's own name under the known extensions, then a new
// conversion from the row's PCM. The row is taken by value so that it stays usable across the
// awaits.
QCoro::Task<core::Result<QString>>
MeetingMessageSyncService::recoverNamedFile(db::RMeetingMessage row, QString base) {
    // The service can be destroyed while the conversion is awaited. The pointer is tested before
    // members are used again, and a vanished service ends the search with an empty string.
    QPointer<MeetingMessageSyncService> self(this);
    const QString messageId = row.id;
    // The row already holds this path, so nothing needs to be written.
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
    // The comparison gives 1 or 0, so either four characters or none are cut: "/audio/m1.pcm"
    // becomes "/audio/m1", and "/audio/m1" stays as it is. The conversion takes the stem without
    // an extension, and its result is expected beside it as "/audio/m1.ogg".
    pcmBase.chop(QStringLiteral(".pcm").size() * int(pcmBase.endsWith(QStringLiteral(".pcm"))));
    const auto session = co_await m_files.compressPcmToCompatibleFile(pcmBase);
    if (!self)
        co_return QString();
    const QString ogg = pcmBase + QStringLiteral(".ogg");
    // A reported success is not enough: the file must also be on disk before its path is stored,
    // or the row would again name a file that does not exist.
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

// Marks the message as processing, converts its PCM and validates the result before storing the
// path. A failed conversion is logged and gives an empty string, while a converted file that fails
// validation gives an error.
QCoro::Task<core::Result<QString>>
MeetingMessageSyncService::convertMergedRecording(QString messageId, QString base, QString dir) {
    QPointer<MeetingMessageSyncService> self(this);
    const core::Status processing =
        co_await updateMessageState(messageId, EMessageState::processing);
    if (!self)
        co_return QString();
    if (!processing)
        co_return processing.error();
    // The row's pcmPath only led to this branch; the PCM itself is looked for under the message's
    // own name in the audio folder.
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
        // The conversion either gave no session, so its error is the only text, or ran and failed,
        // so FFmpeg's own output is logged. The output is split so that each line becomes its own
        // log entry.
        const QString log = session ? session->log : session.error().toString();
        for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            logError(line);
        co_return QString();
    }
    if (QFileInfo(ogg).isFile()) {
        logInfo(QStringLiteral("✅ Audio conversion successful: ") + ogg + QStringLiteral(" (") +
                megabytes(QFileInfo(ogg).size()) + QStringLiteral(" MB)"));
        // Has to come before takeFile. On failure the row keeps its empty filePath, so a later
        // findAudioFile without a path from the caller comes back to this conversion instead of
        // picking up the bad file by name.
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
    // In the log, -1 stands for a session that carried no return code.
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

// Reached when the row has neither a filePath nor a pcmPath, so only a file that bears the
// message's name can help. Finding one repairs the row through takeFile, and the next search then
// goes by filePath.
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
    // Only a hint for the log: the temporary segments are neither merged nor converted here, and
    // the result is still an empty string.
    if (!row.pcmTempPath.isEmpty())
        logWarning(QStringLiteral("[UPLOAD-FIX] Found pcmTempPath, temp segments may exist: ") +
                   row.pcmTempPath);
    co_return QString();
}

// Rejects a file only on clear evidence: a failed size or signature check, a probe that ends with
// an error code, or a length under half of what was recorded. A probe that gives no verdict is
// logged and the file passes, so a missing or stalled probe tool does not hold back an upload.
QCoro::Task<core::Status> MeetingMessageSyncService::checkUploadFile(QString path,
                                                                     QString messageId,
                                                                     qint64 durationSeconds) {
    const core::Status header = checkOggFile(path, messageId);
    // Without a positive recorded length there is nothing to compare with, so the size and
    // signature checks alone decide and no process is started.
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
    // No return code means the probe did not run to a normal end, which says nothing about the
    // file itself.
    if (!probe.returnCode) {
        logWarning(QStringLiteral("[UPLOAD VALIDATION] Cannot probe the duration of ") + path +
                   QStringLiteral(": ") + probe.log.trimmed());
        co_return core::Status();
    }
    // Here the probe did finish and reported failure. Only the last line of its output goes into
    // the error message.
    if (*probe.returnCode != 0)
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("Audio file cannot be read: ") +
                                        probe.log.trimmed().section(QLatin1Char('\n'), -1) +
                                        suffix);
    bool parsed = false;
    // Trimming comes first because a trailing line break would make the last section empty. An
    // output of "some warning", a line break, "12.5" and another line break is read as 12.5.
    const double seconds =
        probe.log.trimmed().section(QLatin1Char('\n'), -1).trimmed().toDouble(&parsed);
    // The probe can succeed without knowing a length, for example by printing "N/A", which is not
    // a number. This counts as no verdict too.
    if (!parsed) {
        logWarning(QStringLiteral("[UPLOAD VALIDATION] No duration known for ") + path);
        co_return core::Status();
    }
    // Less than half of the recorded length fails. For 100 recorded seconds, 49.9 gives 99.8 and
    // is rejected, while 50 gives exactly 100 and passes. The wide margin leaves room for small
    // differences between the recorder's count and the file.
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

} // namespace mavunt::sync
