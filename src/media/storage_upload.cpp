/*
 * Watches one running upload and turns its several possible ends into a single outcome. The
 * constructor starts a repeating stall check and a one-shot limit, then listens to progress events
 * and awaits the task's own result. Whichever ends the wait first goes through settle(), which
 * stops the timers, disconnects from the task and sets the shared completion; whatever arrives
 * later finds it set and is dropped. Progress events also move the time and byte marks that the
 * stall check reads. Two free functions give the content type for a file name and the name of a
 * task state.
 */
#include "media/storage_upload.h"

#include "cloud/doc_path.h"
#include "core/logger.h"

#include <QHash>

#include <exception>

namespace mavunt::media {

namespace {

using core::logger;

QString hybrid(const QString& text) {
    return QStringLiteral("[HYBRID-AWAIT] ") + text;
}

} // namespace

QString contentTypeFor(const QString& fileName) {
    static const QHash<QString, QString> types = {
        {QStringLiteral("ogg"), QStringLiteral("audio/ogg")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
    };
    // "photo.JPG" gives "jpg", and "a.tar.gz" gives "gz", which the table lacks, so the general
    // binary type is used. A name without a dot counts as its own extension: "mp3" gives
    // audio/mpeg.
    const QString extension = fileName.section(QLatin1Char('.'), -1).toLower();
    return types.value(extension, QStringLiteral("application/octet-stream"));
}

QString taskStateName(cloud::TaskState state) {
    switch (state) {
    case cloud::TaskState::Running:
        return QStringLiteral("running");
    case cloud::TaskState::Paused:
        return QStringLiteral("paused");
    case cloud::TaskState::Success:
        return QStringLiteral("success");
    case cloud::TaskState::Canceled:
        return QStringLiteral("canceled");
    case cloud::TaskState::Error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new state is not handled.
    return QStringLiteral("unknown");
}

StorageUpload::StorageUpload(std::shared_ptr<cloud::UploadTask> task, QString messageId,
                             UploadProgressSinkLookup sinks,
                             std::shared_ptr<core::TimerSource> timers, QObject* parent)
    : QObject(parent), m_task(std::move(task)), m_messageId(std::move(messageId)),
      m_sinks(std::move(sinks)), m_timers(std::move(timers)),
      m_done(std::make_shared<Completion<core::Result<Outcome>>>()) {
    m_startedMs = m_timers->nowMs();
    // The stall clock runs from the start, so a transfer that never sends a byte is caught as
    // well.
    m_lastProgressMs = m_startedMs;
    m_watchdog = m_timers->every(kWatchdogInterval, [this] { onWatchdogTick(); });
    m_limit = m_timers->after(std::chrono::milliseconds(limitMsFor(m_task->snapshot().totalBytes)),
                              [this] { onLimit(); });
    connect(m_task.get(), &cloud::UploadTask::progress, this, &StorageUpload::onProgress);
    // This comes last because a QCoro task starts running at once: a finished upload could settle
    // within this call, and settle() can only release timers and a connection that already exist.
    m_awaiting = awaitTask(m_task, this);
}

StorageUpload::~StorageUpload() {
    if (m_done->isSet())
        return;
    m_task->cancel();
    // Waiters share ownership of the completion and can outlive this object; left unset, it would
    // never tell them that the upload ended.
    settle(core::Error::make(cloud::errc::kCancelled,
                             QStringLiteral("the upload stopped: its owner went away")));
}

// The rate is 32000 bytes a second, so the minimum of 180000 ms covers files up to 5760000 bytes;
// 10000000 bytes give 312500 ms. An unknown size of 0 gets the minimum.
qint64 StorageUpload::limitMsFor(qint64 bytes) {
    return std::max(kMinimumLimitMs, bytes * 1000 / kSlowestBytesPerSecond);
}

QString StorageUpload::timeoutText(qint64 limitMs) {
    // Rounds up to whole minutes: 180000 ms gives 3, and 312500 ms gives 6.
    const qint64 minutes = (limitMs + 59999) / 60000;
    return QStringLiteral("Upload timed out after %1 minutes").arg(minutes);
}

void StorageUpload::onProgress(const cloud::TaskSnapshot& snapshot) {
    if (m_done->isSet())
        return;
    const qint64 transferred = snapshot.bytesTransferred;
    const qint64 total = snapshot.totalBytes;
    const int percent = total < 1 ? 0 : int(transferred * 100 / total);
    // Only a higher byte count restarts the stall clock. Events that repeat the same count, as a
    // paused task's may, do not keep the upload alive.
    if (transferred > m_lastBytes) {
        m_lastProgressMs = m_timers->nowMs();
        m_lastBytes = transferred;
    }
    // Only exact multiples of ten are offered, once each: an event at 21 % reports nothing, even
    // if none came at 20 %. The mark starts at -1, so 0 % is a step too.
    if (percent != m_lastPercent && percent % 10 == 0) {
        // Without a sink the step counts as recorded. A sink that refuses or throws leaves
        // m_lastPercent unchanged, so the next event at the same percentage tries again.
        bool recorded = true;
        if (UploadProgressSink* sink = m_sinks ? m_sinks() : nullptr) {
            try {
                recorded = sink->setUploadProgress(m_messageId, percent);
            } catch (const std::exception&) {
                recorded = false;
            } catch (...) {
                recorded = false;
            }
        }
        if (recorded)
            m_lastPercent = percent;
    }

    logger.debug(hybrid(QStringLiteral("Stream event: state=%1, bytes=%2/%3")
                            .arg(taskStateName(snapshot.state))
                            .arg(transferred)
                            .arg(total)));
    if (snapshot.state == cloud::TaskState::Success) {
        logger.info(hybrid(
            QStringLiteral("✅ STREAM completed in %1ms").arg(m_timers->nowMs() - m_startedMs)));
        // Success seen here ends the wait without the task's result; when that result arrives,
        // onTaskResult drops it.
        settle(Outcome{QStringLiteral("STREAM"), snapshot});
    }
}

void StorageUpload::onWatchdogTick() {
    const qint64 idle = m_timers->nowMs() - m_lastProgressMs;
    // Exactly 120000 ms without progress is still allowed. As the check runs every 10000 ms, a
    // stall may be noticed that much later.
    if (idle <= kStallLimitMs)
        return;
    logger.error(
        QStringLiteral("[UPLOAD TIMEOUT] No progress for %1ms, cancelling upload").arg(idle));
    m_watchdog.reset();
    m_task->cancel();
    settle(core::Error::make(cloud::errc::kDeadlineExceeded,
                             QStringLiteral("No progress for %1ms").arg(idle)));
}

void StorageUpload::onLimit() {
    const qint64 waited = m_timers->nowMs() - m_startedMs;
    logger.error(hybrid(QStringLiteral("Upload not complete after %1ms, giving up").arg(waited)));
    m_watchdog.reset();
    // Left running, the transfer could still land after the caller has been told it failed.
    m_task->cancel();
    settle(core::Error::make(cloud::errc::kDeadlineExceeded,
                             timeoutText(limitMsFor(m_task->snapshot().totalBytes))));
}

void StorageUpload::onTaskResult(core::Result<cloud::TaskSnapshot> result) {
    if (m_done->isSet())
        return;
    if (!result) {
        settle(result.error());
        return;
    }
    logger.info(
        hybrid(QStringLiteral("✅ AWAIT completed in %1ms").arg(m_timers->nowMs() - m_startedMs)));
    settle(Outcome{QStringLiteral("AWAIT"), std::move(result.value())});
}

// The first caller decides the outcome. The completion is set last, so whoever reacts to it finds
// the timers and the connection already gone.
void StorageUpload::settle(core::Result<Outcome> result) {
    if (m_done->isSet())
        return;
    m_watchdog.reset();
    m_limit.reset();
    disconnect(m_task.get(), nullptr, this, nullptr);
    m_done->set(std::move(result));
}

// Static, with both arguments taken by value: the coroutine's own copies keep the task alive while
// it waits, and the QPointer turns null if the upload is destroyed meanwhile. A member coroutine
// would resume with a dangling this.
QCoro::Task<void> StorageUpload::awaitTask(std::shared_ptr<cloud::UploadTask> task,
                                           QPointer<StorageUpload> self) {
    core::Result<cloud::TaskSnapshot> result = co_await task->result();
    if (self)
        self->onTaskResult(std::move(result));
}

} // namespace mavunt::media
