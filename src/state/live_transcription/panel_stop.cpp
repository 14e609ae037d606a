/*
 * Runs one stop of a recording as a single coroutine: it notes the length and message id, marks
 * the message as processing, waits for the engine's file, deactivates the audio session and turns
 * what came back into an Outcome. m_stopping turns a second call away and drops once the engine is
 * done, so stoppingChanged(false) can come before a message is marked failed.
 */
#include "state/live_transcription/panel_stop.h"

#include "core/logger.h"
#include "recording/meeting_recording_service.h"

#include <QPointer>

namespace mavunt::state::live {

namespace {

constexpr QLatin1StringView kTag{"[LiveTranscription] "};

} // namespace

PanelStop::PanelStop(recording::MeetingRecordingService& recording, UpdateState updateState,
                     QObject* parent)
    : QObject(parent), m_recording(recording), m_updateState(std::move(updateState)) {}

QCoro::Task<PanelStop::Outcome> PanelStop::stop() {
    if (m_stopping)
        co_return Outcome::AlreadyStopping;
    m_stopping = true;
    emit stoppingChanged(true);
    // This object or the engine can be destroyed while the coroutine is suspended. The guarded
    // pointers turn null then, so they are tested after a wait and before the object is used
    // again.
    QPointer<PanelStop> self(this);
    QPointer<recording::MeetingRecordingService> engine(&m_recording);

    // Length and id are read while the recording is still current, because the outcome after the
    // stop depends on both. The test is strict: 4 seconds is too short, 5 is not.
    const bool tooShort = m_recording.elapsedSeconds() < kMinimumSeconds;
    const QString messageId = m_recording.currentMessageId().value_or(QString());
    if (!tooShort && !messageId.isEmpty() && m_updateState) {
        auto marking = m_updateState(messageId, false);
        const core::Status marked = co_await marking;
        if (!marked)
            core::logger.warning(kTag + QStringLiteral("Message not marked processing"),
                                 marked.error().toString());
        else
            core::logger.debug(kTag +
                               QStringLiteral("Updated existing message status to "
                                              "processing: ") +
                               messageId);
    }
    // Stays unset when the stop fails or the engine is already gone; both then end as NoFile if
    // there is a long enough recording with a message.
    std::optional<QString> path;
    if (engine) {
        auto stopping = engine->stopRecordingAndWait(std::chrono::seconds(kStopTimeoutSeconds));
        const core::Result<QString> stopped = co_await stopping;
        if (stopped)
            path = *stopped;
        else
            core::logger.warning(kTag + QStringLiteral("The stop gave no file"),
                                 stopped.error().toString());
        if (engine) {
            auto deactivating = engine->deactivateAudioSession();
            co_await deactivating;
        }
    }
    if (!self)
        co_return Outcome::NoMessage;
    // Cleared before the signal, so a slot that asks isStopping() gets the new value.
    m_stopping = false;
    emit stoppingChanged(false);

    if (tooShort) {
        core::logger.info(
            kTag +
            QStringLiteral("Recording under %1 s: discarded by the engine").arg(kMinimumSeconds));
        co_return Outcome::TooShort;
    }
    if (messageId.isEmpty())
        co_return Outcome::NoMessage;
    if (path && !path->isEmpty()) {
        // The engine's hand-off uploads and sends it; a second upload here would send the
        // recording twice.
        core::logger.info(kTag + QStringLiteral("Recording handed to the upload: ") + messageId);
        co_return Outcome::HandedToUpload;
    }
    if (m_updateState) {
        auto marking = m_updateState(messageId, true);
        // Only locals are used after this wait, so self needs no second test.
        const core::Status marked = co_await marking;
        if (!marked)
            core::logger.warning(kTag + QStringLiteral("Message not marked failed"),
                                 marked.error().toString());
    }
    core::logger.error(kTag + QStringLiteral("Stop gave no file for message ") + messageId);
    co_return Outcome::NoFile;
}

} // namespace mavunt::state::live
