#include "recording/partial_transcripts.h"

#include "cloud/file_storage.h"
#include "core/logger.h"
#include "core/private_files.h"
#include "core/sentry_utils.h"
#include "media/audio_paths.h"
#include "media/ffmpeg_runner.h"
#include "media/meeting_utils.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace mavunt::recording {

using core::logger;

namespace {

constexpr QLatin1StringView kArea{"[PARTIAL_TRANSCRIPT]"};

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 2);
}

void removeQuietly(const QString& path, const QString& what) {
    if (QFileInfo::exists(path) && !QFile::remove(path))
        logger.warning(kArea + QStringLiteral(" Failed to delete ") + what + QStringLiteral(": ") +
                       path);
}

} // namespace

PartialTranscripts::PartialTranscripts(Dependencies dependencies,
                                       std::shared_ptr<core::TimerSource> timers,
                                       QString documentsDir, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_timers(std::move(timers)),
      m_documentsDir(std::move(documentsDir)) {
    if (m_deps.timers)
        m_timers = m_deps.timers;
    if (!m_timers)
        m_timers = core::TimerSource::system();
}

PartialTranscripts::~PartialTranscripts() = default;

bool PartialTranscripts::isEnabled() const {
    return m_deps.storage && m_deps.storage();
}

QString PartialTranscripts::tempObjectPath(const QString& meetingId, const QString& messageId,
                                           int index) {
    return media::AudioPaths::storageFolder(meetingId) + QLatin1Char('/') + messageId +
           QStringLiteral("_temp_seg") + QString::number(index) + QStringLiteral(".ogg");
}

void PartialTranscripts::queue(Job job) {
    m_jobs.push_back(std::move(job));
    logger.debug(kArea + QStringLiteral(" Job queued (total: ") + QString::number(m_jobs.size()) +
                 QStringLiteral(")"));
    if (m_processing)
        return;
    // Set before anything is awaited, so a job queued meanwhile does not start a second runner.
    m_processing = true;
    m_runner.emplace(runQueue(QPointer<PartialTranscripts>(this)));
}

int PartialTranscripts::clearPending() {
    const int count = int(m_jobs.size());
    m_jobs.clear();
    return count;
}

QCoro::Task<void> PartialTranscripts::runQueue(QPointer<PartialTranscripts> self) {
    while (self && !self->m_jobs.empty()) {
        Job job = std::move(self->m_jobs.front());
        self->m_jobs.pop_front();
        logger.info(kArea + QStringLiteral(" Processing job ") + QString::number(job.segmentIndex) +
                    QStringLiteral(" (") + QString::number(self->m_jobs.size()) +
                    QStringLiteral(" remaining)"));
        emit self->jobStarted(job.segmentIndex);
        self->hold(job.messageId);
        auto processing = self->processSegment(job);
        co_await processing;
        if (!self)
            co_return;
        self->release(job.messageId);
        emit self->jobFinished(job.segmentIndex);
    }
    if (self)
        self->m_processing = false;
}

void PartialTranscripts::hold(const QString& messageId) {
    ++m_underWay[messageId];
}

void PartialTranscripts::release(const QString& messageId) {
    const auto it = m_underWay.find(messageId);
    if (it == m_underWay.end())
        return;
    if (--it->second <= 0)
        m_underWay.erase(it);
    if (m_workEnded)
        std::exchange(m_workEnded, nullptr)->set(true);
}

void PartialTranscripts::fail(const QString& message) {
    logger.error(kArea + QStringLiteral(" Error processing segment for partial transcript: ") +
                 message);
    core::sentryUtils.report(kArea, message);
}

QCoro::Task<core::Status> PartialTranscripts::convertCopy(QString base, QString n) {
    QPointer<PartialTranscripts> self(this);
    const QString copy = base + QStringLiteral(".pcm");
    const QString ogg = base + QStringLiteral(".ogg");
    logger.debug(kArea + QStringLiteral(" Converting PCM to ogg..."));
    auto runner = m_deps.ffmpeg ? m_deps.ffmpeg() : nullptr;
    if (!runner)
        runner = std::make_shared<media::ProcessFFmpegRunner>();
    // Only converts: no message row or upload goes through it.
    media::MeetingUtils files(nullptr);
    files.setDocumentsDir(m_documentsDir);
    files.setTimerSource(m_timers);
    files.setFFmpegRunner(runner);
    // Past the limit FFmpeg is killed, not left running beside the next job.
    bool conversionTimedOut = false;
    auto conversionLimit = m_timers->after(kConversionLimit, [&conversionTimedOut, runner] {
        conversionTimedOut = true;
        runner->stopAll();
    });
    auto converting = files.compressPcmToOgg(base);
    const auto converted = co_await converting;
    conversionLimit.reset();
    if (!self)
        co_return core::Status::failure(core::errc::kCancelled);
    if (conversionTimedOut) {
        fail(QStringLiteral("FFmpeg conversion timeout"));
        co_return core::Status::failure(core::errc::kDeadlineExceeded,
                                        QStringLiteral("FFmpeg conversion timeout"));
    }
    if (!converted || !converted->isSuccess()) {
        logger.error(
            kArea + QStringLiteral(" Conversion of segment ") + n + QStringLiteral(" failed: ") +
            (converted ? QStringLiteral("return code ") +
                             (converted->returnCode ? QString::number(*converted->returnCode)
                                                    : QStringLiteral("none"))
                       : converted.error().toString()));
        logger.error(kArea + QStringLiteral(" FFmpeg logs: ") +
                     (converted ? converted->log : QString()));
        removeQuietly(copy, QStringLiteral("temp PCM"));
        co_return core::Status::failure(core::errc::kConversionFailed);
    }
    if (!QFileInfo::exists(ogg)) {
        logger.error(kArea + QStringLiteral(" Converted file not found: ") + ogg);
        co_return core::Status::failure(core::errc::kConversionFailed,
                                        QStringLiteral("no converted file"));
    }
    const qint64 oggBytes = QFileInfo(ogg).size();
    logger.info(kArea + QStringLiteral(" Segment converted successfully (") + megabytes(oggBytes) +
                QStringLiteral(" MB)"));
    co_return core::Status();
}

QCoro::Task<void> PartialTranscripts::processSegment(Job job) {
    QPointer<PartialTranscripts> self(this);
    const QString n = QString::number(job.segmentIndex);
    logger.info(kArea + QStringLiteral(" Processing segment ") + n + QStringLiteral("..."));
    // The stop may already have merged and deleted it.
    const QFileInfo segment(job.segmentPath);
    if (!segment.isFile()) {
        logger.warning(kArea + QStringLiteral(" Segment file not found: ") + job.segmentPath);
        co_return;
    }
    logger.debug(kArea + QStringLiteral(" Segment size: ") + megabytes(segment.size()) +
                 QStringLiteral(" MB"));

    // Only converts: no message row or upload goes through it.
    media::MeetingUtils files(nullptr);
    files.setDocumentsDir(m_documentsDir);
    files.setTimerSource(m_timers);
    if (auto valid = media::AudioPaths::checkId(job.messageId, QStringLiteral("message id"));
        !valid) {
        fail(valid.error().message);
        co_return;
    }
    const auto dir = files.getAudioDir(job.meetingId);
    if (!dir) {
        fail(dir.error().message);
        co_return;
    }
    const QString base =
        dir.value() + QLatin1Char('/') + job.messageId + QStringLiteral("_seg") + n + "_temp";
    const QString copy = base + QStringLiteral(".pcm");
    const QString ogg = base + QStringLiteral(".ogg");

    // A copy of its own, so the stop can merge and delete the segment while this job runs.
    QFuture<bool> copying = QtConcurrent::run(
        [from = job.segmentPath, copy] { return core::copyOwnerOnly(from, copy).ok(); });
    const bool copied = co_await copying;
    if (!self)
        co_return;
    if (!copied) {
        fail(QStringLiteral("cannot copy ") + job.segmentPath);
        co_return;
    }

    auto converting = convertCopy(base, n);
    if (const core::Status converted = co_await converting; !converted || !self)
        co_return;

    const qint64 uploadStarted = m_timers->nowMs();
    auto uploading = uploadTempSegment(ogg, job);
    const core::Result<QString> url = co_await uploading;
    if (!self)
        co_return;
    if (!url) {
        logger.error(kArea + QStringLiteral(" No download URL for segment ") + n +
                     QStringLiteral("; no transcript requested"));
        removeQuietly(ogg, QStringLiteral("converted file"));
        removeQuietly(copy, QStringLiteral("temp PCM"));
        co_return;
    }
    logger.info(kArea + QStringLiteral(" Segment uploaded in ") +
                QString::number(double(m_timers->nowMs() - uploadStarted) / 1000.0, 'f', 1) +
                QStringLiteral("s: ") + *url);
    logger.debug(kArea + QStringLiteral(" Requesting transcript (startTime: ") +
                 QString::number(job.startTimeMs) + QStringLiteral("ms)..."));
    // The answer is only logged; the queue does not wait for a slow AI server.
    if (m_deps.requestTranscript) {
        hold(job.messageId);
        m_requests.start(request(self, m_deps.requestTranscript, job, *url));
    }
    removeQuietly(ogg, QStringLiteral("converted file"));
    removeQuietly(copy, QStringLiteral("temp PCM"));
}

QCoro::Task<core::Result<QString>> PartialTranscripts::uploadTempSegment(QString oggPath, Job job) {
    QPointer<PartialTranscripts> self(this);
    cloud::FileStorage* storage = m_deps.storage ? m_deps.storage() : nullptr;
    if (!storage) {
        logger.error(kArea + QStringLiteral(" Failed to upload segment: no file storage"));
        co_return core::Error::make(core::errc::kUninitialized, QStringLiteral("no file storage"));
    }
    const QString path = tempObjectPath(job.meetingId, job.messageId, job.segmentIndex);
    logger.debug(kArea + QStringLiteral(" Uploading to: ") + path);
    const cloud::StorageReference ref = storage->ref(path);
    const std::shared_ptr<cloud::UploadTask> task =
        ref.putFile(oggPath, cloud::SettableMetadata{QStringLiteral("audio/ogg"), {}});
    const qint64 bytes = QFileInfo(oggPath).size();
    // Past the limit the transfer is cancelled, not left to finish behind the next job.
    bool timedOut = false;
    auto limit = m_timers->after(kUploadLimit, [&timedOut, task] {
        timedOut = true;
        task->cancel();
    });
    auto waiting = task->result();
    const auto uploaded = co_await waiting;
    limit.reset();
    if (timedOut) {
        logger.warning(kArea + QStringLiteral(" Upload timeout after ") +
                       QString::number(kUploadLimit.count() / 1000) +
                       QStringLiteral("s (file size: ") + megabytes(bytes) +
                       QStringLiteral(" MB)"));
        co_return core::Error::make(core::errc::kDeadlineExceeded,
                                    QStringLiteral("upload timeout"));
    }
    if (!uploaded) {
        logger.error(kArea + QStringLiteral(" Failed to upload segment: ") +
                     uploaded.error().toString());
        core::sentryUtils.report(kArea, uploaded.error().toString());
        co_return uploaded.error();
    }
    auto asking = ref.getDownloadUrl();
    const auto url = co_await asking;
    if (!url) {
        logger.error(kArea + QStringLiteral(" Failed to upload segment: ") +
                     url.error().toString());
        core::sentryUtils.report(kArea, url.error().toString());
        co_return url.error();
    }
    logger.debug(kArea + QStringLiteral(" Upload complete: ") + url.value());
    co_return url.value();
}

QCoro::Task<void> PartialTranscripts::request(QPointer<PartialTranscripts> self,
                                              RequestTranscript call, Job job, QString url) {
    const QString n = QString::number(job.segmentIndex);
    auto asking = call(url, job.meetingId, job.messageId, job.startTimeMs);
    const core::Result<PMeetingMessage> answer = co_await asking;
    if (self)
        self->release(job.messageId);
    if (answer)
        logger.info(kArea +
                    QStringLiteral(" Partial transcript requested successfully for "
                                   "segment ") +
                    n);
    else
        logger.warning(kArea +
                       QStringLiteral(" Partial transcript request returned null for "
                                      "segment ") +
                       n + QStringLiteral(": ") + answer.error().toString());
}

QCoro::Task<int> PartialTranscripts::cleanupTempSegments(QString meetingId, QString messageId) {
    const QString area = QStringLiteral("[CLEANUP]");
    cloud::FileStorage* storage = m_deps.storage ? m_deps.storage() : nullptr;
    const auto folderPath = media::MeetingUtils::getMeetingStorageRefPath(meetingId);
    if (!storage || !folderPath ||
        !media::AudioPaths::checkId(messageId, QStringLiteral("message id"))) {
        logger.debug(area + QStringLiteral(" Nothing to clean up for ") + messageId);
        co_return 0;
    }
    // Whatever of the message is still under way finishes first; each step is bounded (the
    // conversion's and upload's limits, the AI call's deadline).
    if (m_underWay.contains(messageId))
        logger.info(area + QStringLiteral(" Waiting for the partial transcript work of ") +
                    messageId);
    while (m_underWay.contains(messageId)) {
        if (!m_workEnded)
            m_workEnded = std::make_shared<core::Completion<bool>>();
        auto waiting = core::Completion<bool>::wait(m_workEnded, this);
        if (!co_await waiting)
            co_return 0;
    }
    storage = m_deps.storage();
    if (!storage) {
        logger.debug(area + QStringLiteral(" Nothing to clean up for ") + messageId);
        co_return 0;
    }
    logger.info(area + QStringLiteral(" Removing temp segments of ") + messageId);
    auto listing = storage->ref(folderPath.value()).listAll();
    const auto listed = co_await listing;
    if (!listed) {
        logger.error(area + QStringLiteral(" Failed to cleanup temp segments: ") +
                     listed.error().toString());
        core::sentryUtils.report(area, listed.error().toString());
        co_return 0;
    }
    const QString prefix = messageId + QStringLiteral("_temp_seg");
    int deleted = 0;
    for (const auto& item : listed->items) {
        const QString name = item.name();
        if (!name.startsWith(prefix))
            continue;
        auto removing = item.remove();
        const core::Status removed = co_await removing;
        if (removed) {
            ++deleted;
            logger.debug(area + QStringLiteral(" Deleted: ") + name);
        } else {
            logger.warning(area + QStringLiteral(" Failed to delete ") + name +
                           QStringLiteral(": ") + removed.error().toString());
        }
    }
    logger.info(area + QStringLiteral(" Deleted ") + QString::number(deleted) +
                QStringLiteral(" temp segments from Firebase Storage"));
    co_return deleted;
}

} // namespace mavunt::recording
