#include "app/orderly_quit.h"

#include "core/logger.h"
#include "recording/meeting_recording_service.h"
#include "sync/meeting_message_sync_service.h"

#include <QPointer>
#include <QStringList>

#include <optional>

namespace mavunt::app {

using core::logger;

namespace {

constexpr QLatin1StringView kTag{"[Quit] "};

} // namespace

OrderlyQuit::OrderlyQuit(recording::MeetingRecordingService& recording,
                         sync::MeetingMessageSyncService& messages,
                         std::shared_ptr<core::TimerSource> timers, std::chrono::milliseconds limit,
                         QObject* parent)
    : QObject(parent), m_recording(recording), m_messages(messages), m_timers(std::move(timers)),
      m_limit(limit) {
    if (!m_timers)
        m_timers = core::TimerSource::system();
}

void OrderlyQuit::requestQuit(const QString& reason) {
    if (m_closing) {
        logger.info(kTag + reason + QStringLiteral(" during the close: quitting at once"));
        if (m_done)
            m_done->set(false);
        return;
    }
    m_closing = true;
    m_tasks.start(close(reason));
}

QString OrderlyQuit::runningWork() const {
    QStringList work;
    if (m_recording.isStopping() || m_recording.currentMeetingId().has_value())
        work.append(QStringLiteral("the recording's stop"));
    if (m_messages.hasRunningRoads())
        work.append(QStringLiteral("an upload"));
    return work.join(QStringLiteral(" and "));
}

QCoro::Task<void> OrderlyQuit::stopRecording() {
    // Not refused while paused or by the stop's question to the cloud: the quit must end it.
    auto stopping = m_recording.stopRecording({.initiatedByNative = true});
    co_await stopping;
}

QCoro::Task<void> OrderlyQuit::close(QString reason) {
    QPointer<OrderlyQuit> self(this);
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(m_limit).count();
    auto done = std::make_shared<media::Completion<bool>>();
    m_done = done;
    if (m_recording.currentMeetingId() && !m_recording.isStopping()) {
        logger.info(kTag + reason +
                    QStringLiteral(": stopping the recording (up to %1 s)").arg(seconds));
        m_tasks.start(stopRecording());
    } else {
        logger.info(kTag + reason + QStringLiteral(": closing"));
    }
    // Polled rather than signalled: a stop, its hand-off and other messages' uploads end in
    // their own order, and the quit needs all of them over.
    auto limit = m_timers->after(m_limit, [done] { done->set(false); });
    // Held by this frame, which ends on a later turn when the quit goes: a tick before that turn
    // finds it gone.
    auto poll = m_timers->every(kPollInterval, [self, done] {
        if (self && self->runningWork().isEmpty())
            done->set(true);
    });
    if (runningWork().isEmpty())
        done->set(true);
    auto waiting = media::Completion<bool>::wait(done, this);
    const std::optional<bool> ended = co_await waiting;
    poll.reset();
    limit.reset();
    if (!ended)
        co_return;

    const bool orderly = *ended;
    if (orderly) {
        logger.info(kTag + QStringLiteral("The recording and the uploads are finished"));
        // Nothing records or stops any more: this only lets the engine go.
        auto closing = m_recording.onClose();
        co_await closing;
        if (!self)
            co_return;
    } else {
        // The engine is left as it is: a second stop beside the running one would work on the
        // same files. The segments and rows on disk are what the next start recovers.
        const QString still = runningWork();
        if (still.isEmpty())
            logger.info(kTag + QStringLiteral("Quitting at once"));
        else
            logger.warning(kTag + QStringLiteral("Quitting while ") + still +
                           QStringLiteral(" still runs; the next start takes it up"));
    }
    m_messages.onClose();
    logger.info(kTag + QStringLiteral("Services closed"));
    emit readyToQuit(orderly);
}

} // namespace mavunt::app
