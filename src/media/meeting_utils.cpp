#include "media/meeting_utils.h"

#include "cloud/doc_path.h"
#include "cloud/firebase_settings.h"
#include "core/app_paths.h"
#include "core/logger.h"
#include "core/private_files.h"
#include "db/engine/database.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_paths.h"
#include "media/pcm_merge.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <system_error>

namespace mavunt::media {

namespace {

using core::logger;

// The command as one line for the log; FFmpeg itself gets the list.
QString commandText(const QStringList& arguments) {
    QStringList shown;
    for (const QString& argument : arguments) {
        if (argument.contains(QLatin1Char(' ')) || argument.contains(QLatin1Char('"')))
            shown.append(QLatin1Char('"') + QString(argument).replace(QLatin1Char('"'), "\\\"") +
                         QLatin1Char('"'));
        else
            shown.append(argument);
    }
    return shown.join(QLatin1Char(' '));
}

std::filesystem::path fsPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Puts the finished file in place of target in one step (an existing target is replaced).
bool replaceFile(const QString& from, const QString& target, QString* error) {
    std::error_code code;
    std::filesystem::rename(fsPath(from), fsPath(target), code);
    if (code)
        *error = QString::fromLocal8Bit(code.message().c_str());
    return !code;
}

// After a run that wrote into partial: the finished output put in place, or partial removed. A
// success that cannot be moved into place becomes a failure (false, with the reason).
bool placeOutput(FFmpegSession& session, const QString& partial, const QString& output,
                 QString* error) {
    if (!session.isSuccess()) {
        QFile::remove(partial);
        return true;
    }
    // FFmpeg made the output owner-only (ProcessFFmpegRunner starts it so).
    if (replaceFile(partial, output, error))
        return true;
    QFile::remove(partial);
    session.returnCode.reset();
    session.log += QStringLiteral("\n[FFmpeg] cannot move the output into place: ") + *error;
    return false;
}

// Whether the file may go up under the meeting: false (logged) for a name without an
// extension, which names no content type; an error for a refused id or a missing file.
core::Result<bool> checkUploadable(const QString& filePath, const QString& meetingId,
                                   const QString& messageId) {
    for (const auto& [id, what] : {std::pair{meetingId, QStringLiteral("meeting id")},
                                   std::pair{messageId, QStringLiteral("message id")}}) {
        if (auto valid = AudioPaths::checkId(id, what); !valid) {
            logger.error(QStringLiteral("[STORAGE ERROR] Upload refused: ") +
                         valid.error().message);
            return valid.error();
        }
    }
    const QFileInfo info(filePath);
    if (!info.fileName().contains(QLatin1Char('.'))) {
        logger.warning(
            QStringLiteral("[STORAGE] No extension in the file name, nothing uploaded: ") +
            info.fileName());
        return false;
    }
    if (!info.isFile()) {
        logger.error(QStringLiteral("[STORAGE ERROR] Upload failed: no such file ") + filePath);
        return core::Error::make(cloud::errc::kNotFound,
                                 QStringLiteral("no file to upload at ") + filePath);
    }
    return true;
}

} // namespace

MeetingUtils::MeetingUtils(db::RealmUtils* rows, const cloud::FirebaseSettings* cloud,
                           const core::Clock& clock, QObject* parent)
    : QObject(parent), m_rows(rows), m_cloud(cloud), m_clock(clock) {}

MeetingUtils::~MeetingUtils() {
    // Running uploads go first, while the timers and the progress sink they use still exist;
    // then the runner, which stops any FFmpeg still running.
    qDeleteAll(findChildren<StorageUpload*>(Qt::FindDirectChildrenOnly));
    m_runner.reset();
}

void MeetingUtils::setFFmpegRunner(std::shared_ptr<FFmpegRunner> runner) {
    m_runner = std::move(runner);
}

void MeetingUtils::setFFmpegTimeLimit(FFmpegTimeLimit limit) {
    m_timeLimit = limit;
}

double MeetingUtils::estimatedAudioSeconds(qint64 bytes) {
    constexpr double kLowestBytesPerSecond = 16000.0 / 8.0;
    return double(std::max<qint64>(0, bytes)) / kLowestBytesPerSecond;
}

QCoro::Task<core::Result<FFmpegSession>>
MeetingUtils::runLimited(QStringList arguments, double audioSeconds, QString what) {
    const std::chrono::milliseconds limit = m_timeLimit.forAudioSeconds(audioSeconds);
    FFmpegSession session = co_await runner().execute(std::move(arguments), limit);
    if (!session.timedOut)
        co_return session;
    const QString message =
        what + QStringLiteral(" was stopped: FFmpeg ran past its time limit of %1 s for %2 s of "
                              "audio")
                   .arg(double(limit.count()) / 1000.0, 0, 'f', 1)
                   .arg(audioSeconds, 0, 'f', 1);
    logger.error(QStringLiteral("[FFmpeg] ") + message);
    co_return core::Error::make(cloud::errc::kDeadlineExceeded, message);
}

void MeetingUtils::setTimerSource(std::shared_ptr<core::TimerSource> timers) {
    m_timers = std::move(timers);
}

void MeetingUtils::setFileStorage(cloud::FileStorage* storage) {
    m_storage = storage;
}

void MeetingUtils::setDocumentsDir(QString dir) {
    m_documentsDir = std::move(dir);
}

void MeetingUtils::setUploadProgressSinkLookup(UploadProgressSinkLookup lookup) {
    m_sinks = std::move(lookup);
}

QString MeetingUtils::documentsDir() const {
    return m_documentsDir.isEmpty() ? core::AppPaths::documentsDir() : m_documentsDir;
}

FFmpegRunner& MeetingUtils::runner() {
    if (!m_runner)
        m_runner = std::make_shared<ProcessFFmpegRunner>();
    return *m_runner;
}

std::shared_ptr<core::TimerSource> MeetingUtils::timers() const {
    return m_timers ? m_timers : core::TimerSource::system();
}

cloud::FileStorage* MeetingUtils::fileStorage() const {
    if (m_storage)
        return m_storage;
    return m_cloud ? m_cloud->storageUSRef : nullptr;
}

core::Result<QString> MeetingUtils::getAudioDir(const QString& meetingId) const {
    if (auto valid = AudioPaths::checkId(meetingId, QStringLiteral("meeting id")); !valid) {
        logger.error(QStringLiteral("[Audio Dir] Refused: ") + valid.error().message);
        return valid.error();
    }
    const QString dir = AudioPaths::audioRoot(documentsDir()) + QLatin1Char('/') + meetingId;
    if (!core::ensurePrivateDir(dir)) {
        logger.error(QStringLiteral("[Audio Dir] Cannot create ") + dir);
        return core::Error::make(cloud::errc::kInternal,
                                 QStringLiteral("cannot create the audio folder ") + dir);
    }
    return dir;
}

core::Result<QString> MeetingUtils::getMeetingStorageRefPath(const QString& meetingId) {
    if (auto valid = AudioPaths::checkId(meetingId, QStringLiteral("meeting id")); !valid)
        return valid.error();
    return AudioPaths::storageFolder(meetingId);
}

QCoro::Task<core::Result<QString>> MeetingUtils::mergePcmSegments(QString output,
                                                                  QStringList segments) {
    // A two-hour recording is about 690 MB of segments: far too much for the UI thread.
    QFuture<std::optional<QString>> merging =
        QtConcurrent::run([output = std::move(output), segments = std::move(segments)] {
            return PcmMerge::merge(output, segments);
        });
    const std::optional<QString> merged = co_await merging;
    if (!merged)
        co_return core::Error::make(core::errc::kSegmentMergeFailed);
    co_return *merged;
}

QCoro::Task<int> MeetingUtils::deletePcmSegments(QStringList segments) {
    QFuture<int> deleting = QtConcurrent::run([segments = std::move(segments)] {
        int deleted = 0;
        for (const QString& path : segments) {
            if (!QFileInfo::exists(path))
                continue;
            if (!QFile::remove(path)) {
                logger.error(QStringLiteral("[PCM MERGE] Error deleting segments: cannot delete ") +
                             path);
                break;
            }
            ++deleted;
        }
        logger.info(QStringLiteral("[PCM MERGE] Deleted %1 segment files").arg(deleted));
        return deleted;
    });
    co_return co_await deleting;
}

QCoro::Task<core::Status> MeetingUtils::deletePcmFile(QString messageId) {
    std::optional<db::RMeetingMessage> row;
    if (const db::Database* database = m_rows ? m_rows->realm() : nullptr)
        row = database->find<db::RMeetingMessage>(db::PrimaryKey(messageId));
    if (!row) {
        logger.error(QStringLiteral("RMeetingMessage not found for messageId: ") + messageId);
        co_return core::Status();
    }
    const QString path = row->pcmPath;
    if (path.isEmpty()) {
        logger.debug(QStringLiteral("No PCM path specified in RMeetingMessage for messageId: ") +
                     messageId);
        co_return core::Status::failure(core::errc::kNotFound,
                                        QStringLiteral("the row names no PCM file"));
    }
    if (!QFileInfo::exists(path)) {
        logger.debug(QStringLiteral("PCM file does not exist: ") + path);
        co_return core::Status();
    }
    if (!QFile::remove(path)) {
        // The row keeps naming the file, so a later clean-up can try again.
        logger.error(QStringLiteral("Cannot delete PCM file: ") + path);
        co_return core::Status::failure(core::errc::kIoError,
                                        QStringLiteral("cannot delete the PCM file"));
    }
    logger.debug(QStringLiteral("Deleted PCM file: ") + path);
    const db::RealmUtils::Body clearPath = [messageId](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(
            db::PrimaryKey(messageId),
            [](db::RMeetingMessage& message) { message.pcmPath.clear(); });
    };
    auto clearing = m_rows->write(clearPath);
    const core::Status cleared = co_await clearing;
    if (!cleared)
        logger.warning(QStringLiteral("Cannot clear pcmPath of ") + messageId +
                       QStringLiteral(": ") + cleared.error().toString());
    co_return core::Status();
}

QStringList MeetingUtils::opusArguments(const QString& input, const QString& output,
                                        int bitrateKbps) {
    return {QStringLiteral("-f"),
            QStringLiteral("s16le"),
            QStringLiteral("-ar"),
            QString::number(kPcmSampleRate),
            QStringLiteral("-ac"),
            QStringLiteral("1"),
            QStringLiteral("-i"),
            input,
            QStringLiteral("-af"),
            QStringLiteral("afftdn=nf=-20:nr=0.01, highpass=f=80, lowpass=f=15000"),
            QStringLiteral("-c:a"),
            QStringLiteral("libopus"),
            QStringLiteral("-ar"),
            QString::number(kPcmSampleRate),
            QStringLiteral("-b:a"),
            QString::number(bitrateKbps) + QLatin1Char('k'),
            QStringLiteral("-vbr"),
            QStringLiteral("on"),
            QStringLiteral("-compression_level"),
            QStringLiteral("10"),
            QStringLiteral("-application"),
            QStringLiteral("audio"),
            QStringLiteral("-f"),
            QStringLiteral("ogg"),
            QStringLiteral("-y"),
            output};
}

QStringList MeetingUtils::attachmentOpusArguments(const QString& input, const QString& output) {
    return {QStringLiteral("-i"),
            input,
            QStringLiteral("-c:a"),
            QStringLiteral("libopus"),
            QStringLiteral("-b:a"),
            QStringLiteral("64k"),
            QStringLiteral("-vbr"),
            QStringLiteral("on"),
            QStringLiteral("-compression_level"),
            QStringLiteral("10"),
            QStringLiteral("-application"),
            QStringLiteral("voip"),
            QStringLiteral("-f"),
            QStringLiteral("ogg"),
            QStringLiteral("-y"),
            output};
}

QStringList MeetingUtils::vorbisArguments(const QString& input, const QString& output) {
    return {QStringLiteral("-f"),   QStringLiteral("s16le"),
            QStringLiteral("-ar"),  QString::number(kPcmSampleRate),
            QStringLiteral("-ac"),  QStringLiteral("1"),
            QStringLiteral("-i"),   input,
            QStringLiteral("-af"),  QStringLiteral("highpass=f=80, lowpass=f=15000"),
            QStringLiteral("-c:a"), QStringLiteral("libvorbis"),
            QStringLiteral("-q:a"), QStringLiteral("8"),
            QStringLiteral("-f"),   QStringLiteral("ogg"),
            QStringLiteral("-y"),   output};
}

QCoro::Task<core::Result<FFmpegSession>> MeetingUtils::compressPcmToOgg(QString basePath) {
    // FFmpeg would take a name such as "concat:..." or "-..." for something other than a file:
    // only recording paths in a meeting's audio folder go through.
    if (!AudioPaths::isRecordingPath(basePath, documentsDir())) {
        logger.error(QStringLiteral("Refused to convert outside the audio folder: ") + basePath);
        co_return core::Error::make(
            cloud::errc::kInvalidArgument,
            QStringLiteral(
                "only a recording in a meeting's audio folder is converted, under a name "
                "of letters, digits, \"-\" and \"_\""));
    }
    const QString input = basePath + QStringLiteral(".pcm");
    const QString output = basePath + QStringLiteral(".ogg");
    // Written under another name and renamed once complete, so whoever waits for the ".ogg" never
    // reads half a file.
    const QString partial = basePath + QStringLiteral(".ogg.part");

    const QFileInfo info(input);
    if (!info.isFile()) {
        logger.error(QStringLiteral("PCM file not found: ") + input);
        co_return core::Error::make(cloud::errc::kNotFound, QStringLiteral("PCM file not found"));
    }
    const qint64 size = info.size();
    QStringList arguments = opusArguments(input, partial, opusBitrateKbps);
    logger.debug(QStringLiteral("PCM file info: path=%1, size=%2 bytes").arg(input).arg(size));
    logger.debug(
        QStringLiteral("  Input: PCM16 %1Hz mono, %2 bytes").arg(kPcmSampleRate).arg(size));
    logger.debug(QStringLiteral("  Command: ") + commandText(arguments));

    QPointer<MeetingUtils> self(this);
    QFile::remove(partial);
    const double seconds = double(size) / double(kPcmSampleRate * 2);
    const QString what = QStringLiteral("The conversion of ") + input;
    core::Result<FFmpegSession> run = co_await runLimited(arguments, seconds, what);
    if (!run) {
        QFile::remove(partial);
        co_return run.error();
    }
    FFmpegSession session = std::move(run.value());

    const bool encoderFailed = session.returnCode && *session.returnCode != 0 &&
                               (session.log.contains(QStringLiteral("opus")) ||
                                session.log.contains(QStringLiteral("Encoder")));
    if (encoderFailed && self) {
        logger.warning(QStringLiteral("Opus encoding failed (return code %1), converting to "
                                      "Ogg/Vorbis instead")
                           .arg(*session.returnCode));
        arguments = vorbisArguments(input, partial);
        logger.debug(QStringLiteral("  Command: ") + commandText(arguments));
        QFile::remove(partial);
        run = co_await self->runLimited(arguments, seconds, what);
        if (!run) {
            QFile::remove(partial);
            co_return run.error();
        }
        session = std::move(run.value());
    }

    if (QString error; !placeOutput(session, partial, output, &error))
        logger.error(QStringLiteral("Cannot move the converted file to ") + output +
                     QStringLiteral(": ") + error);
    logger.debug(QStringLiteral("FFmpeg session finished: sessionId=%1").arg(session.sessionId));
    co_return session;
}

QCoro::Task<core::Result<FFmpegSession>>
MeetingUtils::compressPcmToCompatibleFile(QString basePath) {
    co_return co_await compressPcmToOgg(std::move(basePath));
}

core::Result<QString> MeetingUtils::getImageDir(const QString& meetingId) const {
    if (auto valid = AudioPaths::checkId(meetingId, QStringLiteral("meeting id")); !valid) {
        logger.error(QStringLiteral("[Image Dir] Refused: ") + valid.error().message);
        return valid.error();
    }
    const QString dir = documentsDir() + QStringLiteral("/image/") + meetingId;
    if (!core::ensurePrivateDir(dir)) {
        logger.error(QStringLiteral("[Image Dir] Cannot create ") + dir);
        return core::Error::make(cloud::errc::kInternal,
                                 QStringLiteral("cannot create the image folder ") + dir);
    }
    return dir;
}

QCoro::Task<core::Result<FFmpegSession>>
MeetingUtils::convertAudioFileToOgg(QString inputPath, QString basePath,
                                    std::optional<double> durationSeconds) {
    if (!AudioPaths::isRecordingPath(basePath, documentsDir())) {
        logger.error(QStringLiteral("[AUDIO CONVERT] Refused to write outside the audio folder: ") +
                     basePath);
        co_return core::Error::make(
            cloud::errc::kInvalidArgument,
            QStringLiteral("the output must lie in a meeting's audio folder"));
    }
    const QFileInfo info(inputPath);
    if (!info.isAbsolute() || !info.isFile()) {
        logger.error(QStringLiteral("Input audio file not found: ") + inputPath);
        co_return core::Error::make(cloud::errc::kNotFound,
                                    QStringLiteral("Input audio file not found"));
    }
    const QString output = basePath + QStringLiteral(".ogg");
    const QString partial = basePath + QStringLiteral(".ogg.part");
    logger.debug(QStringLiteral("[AUDIO CONVERT] Input: %1 (%2 MB, .%3) -> %4")
                     .arg(inputPath)
                     .arg(double(info.size()) / (1024.0 * 1024.0), 0, 'f', 2)
                     .arg(info.suffix().toLower(), output));
    // "file:" keeps FFmpeg from reading a name such as "concat:..." as a protocol.
    const QStringList arguments =
        attachmentOpusArguments(QStringLiteral("file:") + info.absoluteFilePath(), partial);
    logger.debug(QStringLiteral("[AUDIO CONVERT] FFmpeg command: ") + commandText(arguments));

    QFile::remove(partial);
    const double seconds = durationSeconds.value_or(estimatedAudioSeconds(info.size()));
    core::Result<FFmpegSession> run = co_await runLimited(
        arguments, seconds, QStringLiteral("[AUDIO CONVERT] The conversion of ") + inputPath);
    if (!run) {
        QFile::remove(partial);
        co_return run.error();
    }
    FFmpegSession session = std::move(run.value());
    if (QString error; !placeOutput(session, partial, output, &error))
        logger.error(QStringLiteral("[AUDIO CONVERT] Cannot move the converted file to ") + output +
                     QStringLiteral(": ") + error);
    co_return session;
}

QCoro::Task<core::Result<MeetingUtils::MediaProbe>> MeetingUtils::probeMedia(QString path) {
    const QFileInfo info(path);
    if (!info.isAbsolute() || !info.isFile())
        co_return core::Error::make(cloud::errc::kNotFound,
                                    QStringLiteral("No such file: ") + path);
    // Without an output FFmpeg only reads the header: it lists the streams ("Stream #0:0...:
    // Audio: pcm_s16le, 48000 Hz, ...") and reports "Duration: HH:MM:SS.cc", then exits with an
    // error for the missing output. A header takes no time to read whatever the file's length, so
    // the floor alone bounds this run.
    QStringList arguments;
    arguments << QStringLiteral("-hide_banner") << QStringLiteral("-i")
              << QStringLiteral("file:") + info.absoluteFilePath();
    const core::Result<FFmpegSession> run =
        co_await runLimited(arguments, 0.0, QStringLiteral("Reading the header of ") + path);
    if (!run)
        co_return run.error();
    // Only a stream with a sample rate counts: FFmpeg names a stream after a file's extension
    // even when it finds nothing to decode in it ("Audio: flac, 0 channels").
    static const QRegularExpression audioStream(
        QStringLiteral("^\\s*Stream #\\d+:\\d+\\S*: Audio: [^\\n]*\\b[1-9]\\d* Hz\\b"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression duration(
        QStringLiteral("Duration:\\s*(\\d+):(\\d{2}):(\\d{2}(?:\\.\\d+)?)"));
    MediaProbe probe;
    probe.hasAudio = audioStream.match(run->log).hasMatch();
    const QRegularExpressionMatch match = duration.match(run->log);
    if (match.hasMatch())
        probe.durationSeconds = match.captured(1).toDouble() * 3600 +
                                match.captured(2).toDouble() * 60 + match.captured(3).toDouble();
    co_return probe;
}

QCoro::Task<core::Result<std::optional<cloud::StorageReference>>>
MeetingUtils::uploadAudioFileToStorage(QString filePath, QString meetingId, QString messageId) {
    const core::Result<bool> uploadable = checkUploadable(filePath, meetingId, messageId);
    if (!uploadable)
        co_return uploadable.error();
    if (!uploadable.value())
        co_return std::optional<cloud::StorageReference>();
    const QFileInfo info(filePath);
    const QString name = info.fileName();
    cloud::FileStorage* storage = fileStorage();
    if (!storage) {
        logger.error(QStringLiteral("[STORAGE ERROR] Upload failed: file storage is not set up"));
        co_return core::Error::make(cloud::errc::kFailedPrecondition,
                                    QStringLiteral("file storage is not set up"));
    }

    const cloud::StorageReference ref =
        storage->ref().child(AudioPaths::storageFolder(meetingId) + QLatin1Char('/') + name);
    cloud::SettableMetadata metadata;
    metadata.contentType = contentTypeFor(name);
    logger.info(QStringLiteral("[STORAGE] Uploading file: ") + name +
                QStringLiteral(" with Content-Type: ") + metadata.contentType);

    // The file is streamed in chunks read off the UI thread, instead of being read whole into
    // memory first: a two-hour recording is over 100 MB.
    const qint64 size = info.size();
    std::shared_ptr<cloud::UploadTask> task = ref.putFile(filePath, metadata);
    if (!task) {
        logger.error(
            QStringLiteral("[STORAGE ERROR] Upload failed: the storage started no upload"));
        co_return core::Error::make(cloud::errc::kInternal,
                                    QStringLiteral("the storage started no upload"));
    }
    logger.info(QStringLiteral("[UPLOAD] Using putFile() (file size: %1 bytes, %2 MB)")
                    .arg(size)
                    .arg(double(size) / (1024.0 * 1024.0), 0, 'f', 2));
    const cloud::TaskSnapshot initial = task->snapshot();
    logger.info(QStringLiteral("[UPLOAD] Upload method returned, initial state: %1, bytes: %2/%3")
                    .arg(taskStateName(initial.state))
                    .arg(initial.bytesTransferred)
                    .arg(initial.totalBytes));

    const std::shared_ptr<core::TimerSource> clock = timers();
    QPointer<StorageUpload> upload = new StorageUpload(task, messageId, m_sinks, clock, this);
    const cloud::TaskSnapshot current = task->snapshot();
    logger.debug(QStringLiteral("[HYBRID-AWAIT] Current snapshot state: ") +
                 taskStateName(current.state));
    logger.debug(QStringLiteral("[HYBRID-AWAIT] Bytes: %1/%2")
                     .arg(current.bytesTransferred)
                     .arg(current.totalBytes));
    const qint64 waitStartedMs = clock->nowMs();

    auto waiting = Completion<core::Result<StorageUpload::Outcome>>::wait(upload->done());
    core::Result<StorageUpload::Outcome> outcome = co_await waiting;
    if (upload)
        upload->deleteLater();
    if (!outcome) {
        logger.error(QStringLiteral("[STORAGE ERROR] Upload failed: ") +
                     outcome.error().toString());
        co_return outcome.error();
    }
    const qint64 waitedMs = clock->nowMs() - waitStartedMs;
    logger.info(QStringLiteral("[HYBRID-AWAIT] 🎯 Completed via %1 in %2ms")
                    .arg(outcome->via)
                    .arg(waitedMs));
    logger.info(QStringLiteral("[HYBRID-AWAIT] Final snapshot state: ") +
                taskStateName(outcome->snapshot.state));
    logger.info(QStringLiteral("[STORAGE] Upload await completed in %1ms").arg(waitedMs));
    co_return std::optional<cloud::StorageReference>(ref);
}

} // namespace mavunt::media
