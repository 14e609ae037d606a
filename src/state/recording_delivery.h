#pragma once

#include "core/result.h"
#include "core/task_scope.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mavunt::db {
class RealmUtils;
}
namespace mavunt::l10n {
class Lt;
}
namespace mavunt::recording {
class MeetingRecordingService;
}
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::state {

// Where a stop was asked for. Each place runs one stop at a time.
enum class StopPlace { room, livePanel };

// The tab a stopped recording lands in: the one shown at the stop, or what its row says.
enum class RecordingVisibility { keep, shared, hostOnly };

// The one road that ends a recording and delivers it, whoever asks: the message is marked on its
// way, the engine stops, waits and converts, its hand-off uploads and sends, and the outcome is
// read from the row. Nobody else uploads a stopped recording. One delivery runs at a time: a stop
// asked for while one runs (from the other place, or after the engine has gone idle) waits for
// it and shares its outcome instead of stopping or sending anything a second time. The delivery
// belongs to this object, so it finishes when the screen that asked has gone.
class RecordingDelivery : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        // This place's own stop still runs.
        alreadyStopping,
        // No recording to stop.
        nothingToStop,
        // Less audio than the minimum: the engine discarded the row and the files.
        tooShort,
        // Uploaded and sent.
        sent,
        // A finished file that was not sent (the row says why, "failed" for the retry); also a
        // recording whose tab could not be stored, which is not sent at all.
        notSent,
        // The upload still runs when the wait for it ends: the recording is still on its way,
        // and its row ends as the upload does.
        stillSending,
        // The stop gave no finished file: the row is "failed".
        noFile,
        // The finished file went before it was sent: the row is "failed".
        fileMissing,
        // Stopped without upload: nothing is kept.
        cancelled,
        // This object went before the delivery ended.
        gone,
    };
    struct Delivery {
        Outcome outcome = Outcome::nothingToStop;
        QString meetingId;
        QString messageId;
        // This stop shared another's delivery.
        bool joined = false;
        // The engine's reason, for the log (a too-short recording names its audio's length).
        QString detail;
    };
    struct Request {
        StopPlace place = StopPlace::room;
        RecordingVisibility visibility = RecordingVisibility::keep;
        // Runs once the capture has ended, also when the screen that asked has gone.
        std::function<void(const QString& meetingId)> captureEnded;
    };

    // How long a stop waits for the engine's finished and handed-over file.
    static constexpr std::chrono::seconds kStopWait{120};
    // How long it then waits for the upload and the send, on the engine's timers.
    static constexpr std::chrono::seconds kUploadWait{120};
    // How often a tab the database refused is tried again while its recording is held.
    static constexpr std::chrono::seconds kTabRetry{10};
    // A cancel only waits for the capture's end.
    static constexpr std::chrono::seconds kCancelWait{12};
    // The shortest recording kept, in seconds of audio.
    static int minimumSeconds();

    // `messages` none: nothing is marked (every outcome after a file reads as not sent).
    RecordingDelivery(recording::MeetingRecordingService& recording,
                      sync::MeetingMessageSyncService* messages, db::RealmUtils& rows,
                      QObject* parent = nullptr);
    ~RecordingDelivery() override;

    // Stops the engine's recording and delivers it.
    QCoro::Task<Delivery> stop(Request request);
    // Stops the engine's recording without delivering it: its row and files go.
    QCoro::Task<Delivery> cancel(Request request);

    bool isStopping(StopPlace place) const;
    // A delivery runs (its engine stop, its conversion or its upload).
    bool isDelivering() const { return m_run != nullptr; }

signals:
    void stoppingChanged(mavunt::state::StopPlace place, bool stopping);
    // The capture of a recording has ended, by a stop or a cancel from any place.
    void captureEnded(const QString& meetingId);

private:
    struct Run;

    void setStopping(StopPlace place, bool stopping);
    QCoro::Task<void> deliver(std::shared_ptr<Run> run, Request request);
    // Fails when the tab chosen could not be stored.
    QCoro::Task<core::Status> markOnItsWay(QString messageId, RecordingVisibility visibility);
    // A recording held because its tab was refused: the tab is tried again until it is stored
    // (or this goes), then the recording is let go and sent to that tab.
    QCoro::Task<void> storeHeldTab(QString messageId, RecordingVisibility visibility);
    QCoro::Task<Delivery> settle(Delivery delivery, std::optional<QString> path);
    QCoro::Task<void> markFailed(QString messageId);
    QCoro::Task<void> endCapture(QString meetingId, Request request);

    recording::MeetingRecordingService& m_recording;
    sync::MeetingMessageSyncService* m_messages;
    db::RealmUtils& m_rows;
    std::shared_ptr<Run> m_run;
    bool m_roomStopping = false;
    bool m_panelStopping = false;
    core::TaskScope m_tasks;
};

// What a screen tells of its stop's outcome, in order: the room and the live panel tell the same.
struct StopToast {
    QString text;
    bool isLong = false;
};
std::vector<StopToast> stopToasts(RecordingDelivery::Outcome outcome, bool isTimeout,
                                  const l10n::Lt& lt);

} // namespace mavunt::state
