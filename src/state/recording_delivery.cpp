#include "state/recording_delivery.h"

#include "core/awaiting.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "db/engine/database.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "l10n/lt.h"
#include "recording/meeting_recording_service.h"
#include "recording/recording_state.h"
#include "recording/timed_wait.h"
#include "sync/meeting_message_sync_service.h"
#include "sync/message_state.h"

#include "meeting.pb.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace mavunt::state {

using core::logger;

namespace {

const QString kStop = QStringLiteral("[STOP] ");

using Done = core::Completion<RecordingDelivery::Delivery>;

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 2);
}

std::optional<QString> visibilityName(RecordingVisibility visibility) {
    switch (visibility) {
    case RecordingVisibility::shared:
        return QString::fromStdString(
            PMeetingMessage_EVisibilityType_Name(PMeetingMessage_EVisibilityType_EVT_SHARED));
    case RecordingVisibility::hostOnly:
        return QString::fromStdString(
            PMeetingMessage_EVisibilityType_Name(PMeetingMessage_EVisibilityType_EVT_PRIVATE));
    case RecordingVisibility::keep:
        break;
    }
    return std::nullopt;
}

} // namespace

// One delivery: the recording it stops and its outcome, which every stop that shares it awaits.
struct RecordingDelivery::Run {
    QString meetingId;
    QString messageId;
    std::shared_ptr<Done> done = std::make_shared<Done>();
};

int RecordingDelivery::minimumSeconds() {
    return recording::kMinimumRecordingSeconds;
}

RecordingDelivery::RecordingDelivery(recording::MeetingRecordingService& recording,
                                     sync::MeetingMessageSyncService* messages,
                                     db::RealmUtils& rows, QObject* parent)
    : QObject(parent), m_recording(recording), m_messages(messages), m_rows(rows) {}

RecordingDelivery::~RecordingDelivery() = default;

bool RecordingDelivery::isStopping(StopPlace place) const {
    return place == StopPlace::room ? m_roomStopping : m_panelStopping;
}

void RecordingDelivery::setStopping(StopPlace place, bool stopping) {
    bool& flag = place == StopPlace::room ? m_roomStopping : m_panelStopping;
    if (flag == stopping)
        return;
    flag = stopping;
    emit stoppingChanged(place, stopping);
}

QCoro::Task<RecordingDelivery::Delivery> RecordingDelivery::stop(Request request) {
    if (isStopping(request.place))
        co_return Delivery{.outcome = Outcome::alreadyStopping};
    QPointer<RecordingDelivery> self(this);
    const StopPlace place = request.place;
    setStopping(place, true);
    Delivery result;
    for (;;) {
        const std::optional<QString> current = m_recording.currentMessageId();
        std::shared_ptr<Run> run = m_run;
        // The recording being delivered (the engine shows idle once its file is being made):
        // this stop shares that delivery.
        const bool sameRecording = run && (!current || *current == run->messageId);
        if (!run && !current) {
            result.outcome = Outcome::nothingToStop;
            break;
        }
        if (!run) {
            run = std::make_shared<Run>();
            run->meetingId = m_recording.currentMeetingId().value_or(QString());
            run->messageId = *current;
            m_run = run;
            m_tasks.start(deliver(run, request));
        }
        auto waiting = Done::wait(run->done, this);
        const std::optional<Delivery> delivered = co_await waiting;
        if (!delivered || !self)
            co_return Delivery{.outcome = Outcome::gone};
        if (!sameRecording && run->messageId != current.value_or(run->messageId))
            continue; // an earlier recording's delivery ended: this one's stop starts now
        result = *delivered;
        result.joined = sameRecording;
        break;
    }
    setStopping(place, false);
    co_return result;
}

QCoro::Task<void> RecordingDelivery::deliver(std::shared_ptr<Run> run, Request request) {
    QPointer<RecordingDelivery> self(this);
    Delivery delivery{.meetingId = run->meetingId, .messageId = run->messageId};
    // A recording the timer already calls short is not marked on its way; the engine's own
    // measure of the audio decides what is kept.
    if (m_recording.elapsedSeconds() >= minimumSeconds()) {
        auto marking = markOnItsWay(run->messageId, request.visibility);
        const core::Status marked = co_await marking;
        if (!self)
            co_return;
        // Sent now, the recording would land in another tab than the one it was stopped on: the
        // capture still ends, and the hand-off keeps the file and the row unsent (from every
        // road, the retry's too) until the tab is stored.
        if (!marked)
            m_tasks.start(storeHeldTab(run->messageId, request.visibility));
    }
    auto stopping = m_recording.stopRecordingAndWait(kStopWait, true);
    const core::Result<QString> stopped = co_await stopping;
    if (!self)
        co_return;
    auto ending = endCapture(run->meetingId, request);
    co_await ending;
    if (!self)
        co_return;

    std::optional<QString> path;
    if (stopped && !stopped.value().isEmpty()) {
        path = stopped.value();
    } else if (!stopped && stopped.error().code == core::errc::kRecordingTooShort) {
        logger.info(kStop + QStringLiteral("Recording too short, discarded: ") +
                    stopped.error().message);
        delivery.outcome = Outcome::tooShort;
        delivery.detail = stopped.error().message;
    } else {
        delivery.detail = stopped ? QString() : stopped.error().toString();
        logger.warning(kStop + QStringLiteral("No file from the stop for ") + run->messageId +
                       QStringLiteral(": ") + delivery.detail);
    }
    if (delivery.outcome != Outcome::tooShort) {
        auto settling = settle(delivery, path);
        delivery = co_await settling;
        if (!self)
            co_return;
    }
    if (m_run == run)
        m_run.reset();
    run->done->set(delivery);
}

QCoro::Task<void> RecordingDelivery::endCapture(QString meetingId, Request request) {
    QPointer<RecordingDelivery> self(this);
    auto deactivating = m_recording.deactivateAudioSession();
    co_await deactivating;
    if (!self)
        co_return;
    emit captureEnded(meetingId);
    if (request.captureEnded)
        request.captureEnded(meetingId);
}

QCoro::Task<core::Status> RecordingDelivery::markOnItsWay(QString messageId,
                                                          RecordingVisibility visibility) {
    QPointer<RecordingDelivery> self(this);
    // The engine hands the row on as it finds it: the tab chosen now decides where it lands.
    if (const std::optional<QString> name = visibilityName(visibility)) {
        auto storing = m_recording.storeStopTab(messageId, *name);
        const core::Status stored = co_await storing;
        if (!self)
            co_return core::Status::failure(core::errc::kCancelled, QStringLiteral("gone"));
        if (!stored)
            co_return stored;
    }
    if (m_messages) {
        auto marking = m_messages->updateMessageState(messageId, sync::EMessageState::processing);
        const core::Status marked = co_await marking;
        // The upload road writes the row's state as it goes; until then the row shows its
        // earlier state, which delays nothing.
        if (!marked) {
            logger.warning(kStop + QStringLiteral("Cannot mark ") + messageId +
                           QStringLiteral(" processing: ") + marked.error().toString());
            co_return core::Status();
        }
    }
    logger.debug(QStringLiteral("Updated existing message status to processing: ") + messageId);
    co_return core::Status();
}

QCoro::Task<void> RecordingDelivery::storeHeldTab(QString messageId,
                                                  RecordingVisibility visibility) {
    QPointer<RecordingDelivery> self(this);
    const std::optional<QString> tab = visibilityName(visibility);
    if (!tab)
        co_return;
    for (;;) {
        recording::TimedWait pause(m_recording.timers(), kTabRetry, this);
        co_await pause;
        if (!self)
            co_return;
        auto storing = m_recording.storeStopTab(messageId, *tab);
        const core::Status stored = co_await storing;
        if (!self)
            co_return;
        if (stored)
            break;
    }
    logger.info(kStop + QStringLiteral("The tab of ") + messageId +
                QStringLiteral(" is stored now; it is sent there"));
    if (!m_messages)
        co_return;
    auto retrying = m_messages->retryMessage(messageId);
    const core::Result<sync::RetryOutcome> retried = co_await retrying;
    // A failed send leaves the row failed, for the retry in the room.
    if (!retried)
        logger.warning(kStop + QStringLiteral("Cannot send ") + messageId +
                       QStringLiteral(" after its tab was stored: ") + retried.error().toString());
}

QCoro::Task<void> RecordingDelivery::markFailed(QString messageId) {
    if (!m_messages)
        co_return;
    auto marking = m_messages->updateMessageState(messageId, sync::EMessageState::failed);
    const core::Status marked = co_await marking;
    // The stop is told as failed either way; only the retry misses a row left unmarked.
    if (!marked)
        logger.error(kStop + QStringLiteral("Cannot mark ") + messageId +
                     QStringLiteral(" failed: ") + marked.error().toString());
}

QCoro::Task<RecordingDelivery::Delivery> RecordingDelivery::settle(Delivery delivery,
                                                                   std::optional<QString> path) {
    QPointer<RecordingDelivery> self(this);
    const QString& id = delivery.messageId;
    // The engine's wait ends once the file is converted, or at its own time-out while the
    // conversion still runs: the upload and the send may still be under way. The outcome is what
    // that road ends in. A road still running when this wait ends is told as still on its way,
    // not as failed: the row ends as the road does (sent, or failed for the retry).
    recording::MeetingRecordingService* engine = &m_recording;
    const QString meetingId = delivery.meetingId;
    recording::TimedWait roadEnd(
        m_recording.timers(), kUploadWait, this, &m_recording.uploadingMeetings,
        [engine, meetingId] { return !engine->isUploadingInMeeting(meetingId); });
    const bool roadEnded = co_await roadEnd;
    if (!self) {
        delivery.outcome = Outcome::gone;
        co_return delivery;
    }
    if (!roadEnded) {
        logger.warning(kStop + QStringLiteral("Recording still being sent: ") + id);
        delivery.outcome = Outcome::stillSending;
        co_return delivery;
    }
    db::Database* database = m_rows.realm();
    auto findRow = [database, id]() -> std::optional<db::RMeetingMessage> {
        if (!database)
            return std::nullopt;
        return database->find<db::RMeetingMessage>(db::PrimaryKey(id));
    };
    if (!path) {
        if (const auto row = findRow(); row && !row->filePath.isEmpty())
            path = row->filePath;
    }
    if (!path) {
        logger.error(kStop + QStringLiteral("No audio file for ") + id);
        auto marking = markFailed(id);
        co_await marking;
        delivery.outcome = Outcome::noFile;
        co_return delivery;
    }
    const auto row = findRow();
    if (!row) {
        logger.error(kStop + QStringLiteral("No message row for ") + id);
        delivery.outcome = Outcome::notSent;
        co_return delivery;
    }
    // A new row reads "sent" before anything is uploaded: only a stored object proves it.
    if (sync::messageStateOf(row->state) == sync::EMessageState::sent &&
        !row->storagePath.isEmpty()) {
        logger.info(kStop + QStringLiteral("Recording sent: ") + id + QStringLiteral(" (") +
                    megabytes(QFileInfo(*path).size()) + QStringLiteral(" MB)"));
        delivery.outcome = Outcome::sent;
        co_return delivery;
    }
    if (!QFile::exists(*path)) {
        logger.error(kStop + QStringLiteral("File does not exist: ") + *path);
        auto marking = markFailed(id);
        co_await marking;
        delivery.outcome = Outcome::fileMissing;
        co_return delivery;
    }
    // The road marked its own outcome; a row it never reached is left for the retry.
    logger.warning(kStop + QStringLiteral("Recording not sent: ") + id);
    const sync::EMessageState state = sync::messageStateOf(row->state);
    if (state != sync::EMessageState::failed && state != sync::EMessageState::unauthorized) {
        auto marking = markFailed(id);
        co_await marking;
    }
    delivery.outcome = Outcome::notSent;
    co_return delivery;
}

QCoro::Task<RecordingDelivery::Delivery> RecordingDelivery::cancel(Request request) {
    QPointer<RecordingDelivery> self(this);
    Delivery delivery{.outcome = Outcome::cancelled,
                      .meetingId = m_recording.currentMeetingId().value_or(QString()),
                      .messageId = m_recording.currentMessageId().value_or(QString())};
    if (delivery.messageId.isEmpty())
        co_return Delivery{.outcome = Outcome::nothingToStop};
    auto stopping = m_recording.stopRecordingAndWait(kCancelWait, false);
    const core::Result<QString> stopped = co_await stopping;
    if (!self)
        co_return Delivery{.outcome = Outcome::gone};
    auto ending = endCapture(delivery.meetingId, request);
    co_await ending;
    // The engine keeps nothing of a cancelled recording; a file a host's recorder finished is
    // not kept either.
    if (stopped && !stopped.value().isEmpty() && QFile::exists(stopped.value()) &&
        !QFile::remove(stopped.value()))
        logger.error(QStringLiteral("Error cancelling recording: cannot delete ") +
                     stopped.value());
    co_return delivery;
}

std::vector<StopToast> stopToasts(RecordingDelivery::Outcome outcome, bool isTimeout,
                                  const l10n::Lt& lt) {
    using Outcome = RecordingDelivery::Outcome;
    std::vector<StopToast> toasts;
    // A recording the limit stopped says so first, whatever became of it.
    const bool limitFirst = isTimeout && (outcome == Outcome::sent || outcome == Outcome::notSent ||
                                          outcome == Outcome::stillSending);
    if (limitFirst)
        toasts.push_back({lt.meetingRoom_recordingAutoStopped(), true});
    switch (outcome) {
    case Outcome::tooShort:
        toasts.push_back({lt.meetingRoom_recordingTooShort(RecordingDelivery::minimumSeconds(),
                                                           QStringLiteral("s"))});
        break;
    case Outcome::noFile:
    case Outcome::fileMissing:
        toasts.push_back({lt.meetingRoom_failedToStopRecording()});
        break;
    case Outcome::sent:
        if (!isTimeout)
            toasts.push_back({QStringLiteral("Recording complete")});
        break;
    case Outcome::notSent:
        toasts.push_back({lt.meetingRoom_failedToUploadRecording()});
        break;
    case Outcome::stillSending:
        toasts.push_back({lt.meetingRoom_uploading()});
        break;
    case Outcome::alreadyStopping:
    case Outcome::nothingToStop:
    case Outcome::cancelled:
    case Outcome::gone:
        break;
    }
    return toasts;
}

} // namespace mavunt::state
