#pragma once

#include "core/observable.h"
#include "core/task_scope.h"
#include "l10n/localization.h"
#include "models/meeting/meeting.h"
#include "recording/recording_state.h"
#include "state/recording_delivery.h"
#include "ui/meeting/meeting_room_view.h"
#include "ui/meeting/room/meeting_room_context.h"
#include "ui/meeting/room/record_controls.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace mavunt::state {
class RoomHousekeeping;
}

namespace mavunt::ui {

class RoomComposerState;
class RoomJoinRequests;

// The state of one meeting room, without widgets: the meeting it shows and follows, its tab, the
// host's recording operations and what the controls show. The screen draws it; tests drive it
// offscreen. Opening happens in the constructor and `onFirstFrame`, closing in the destructor. A
// recording is never stopped by a closing room: it goes on in the recording service.
// Whether the viewer still takes part in the room's meeting: a meeting that leaves the viewer's
// list after it was there was deleted (when the list saw it so) or lost its viewer.
enum class RoomAccess { open, removed, deleted };

class MeetingRoomScreenState : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAutoStartDelay{500};
    static constexpr std::chrono::milliseconds kTabSettleDelay{100};
    enum Tab { publicTab = 0, privateTab = 1 };

    // `source` is copied: the room keeps its own handles on the meetings state.
    MeetingRoomScreenState(const models::JMeeting& meeting, bool autoStart,
                           MeetingRoomContext context, MeetingSource source,
                           QObject* parent = nullptr);
    ~MeetingRoomScreenState() override;

    // After the room's first frame: the stuck-message check and the auto-start.
    void onFirstFrame();
    // The application came back to the front.
    void onApplicationResumed();

    const QString& meetingId() const { return m_meetingId; }
    // A request to record that has not run yet.
    bool autoStartRecording() const { return m_autoStart; }
    // A request to record is used once: a later false (the shell resetting its flag) does not
    // withdraw it. One that comes after the first frame runs at once.
    void setAutoStartRecording(bool on);

    core::Observable<QString> meetingTitle;
    core::Observable<models::JMeeting> liveMeeting;
    core::Observable<int> tabIndex{publicTab};
    core::Observable<bool> isRecordingBusy{false};
    // Not open: the room is read-only and says why; open again when the viewer is added back,
    // with its messages followed again.
    core::Observable<RoomAccess> access{RoomAccess::open};

    bool isHost() const;
    // The host, and the service records this meeting right now (not paused).
    bool isRecordingForHost() const;
    bool canStartRecording() const;
    RecordControls controls() const;
    // The elapsed seconds of this meeting's recording; none when the service holds no recording of
    // it.
    std::optional<int> elapsedSeconds() const;
    PMeetingMessage_EVisibilityType currentVisibility() const;

    // The controls' taps.
    QCoro::Task<void> tapRecordButton();
    QCoro::Task<void> tapTranscriptBarMicrophone();
    QCoro::Task<void> tapPauseOrResume();

    // The operations behind them.
    QCoro::Task<bool> requestMicrophonePermission();
    QCoro::Task<void> startRecording();
    // The stop and the cancel go through the one delivery road (state::RecordingDelivery); the
    // room only tells how it ended.
    QCoro::Task<void> stopRecording(bool isTimeout = false);
    QCoro::Task<void> cancelRecording();
    QCoro::Task<void> pauseRecording();
    QCoro::Task<void> resumeRecording();
    // The recording service's limit: true when this room stops the recording (it shows the
    // recording's meeting), false to leave the stop to the service.
    bool handleRecordingTimeout();

    // Whether the room may go at once; otherwise the screen asks first (recordingInProgress).
    bool mayLeave() const { return !isRecordingForHost(); }
    // Closes the room shown in the meeting view pane: its meeting stops being the current one,
    // later in the event-loop turn (the pane deletes the room then), and only while it still is.
    void closeInViewPane() const;
    // The room's work that nobody awaits (the taps, the auto-start, the time-out's stop).
    core::TaskScope& tasks() { return m_tasks; }
    void openLiveTranscription();
    // Shows a page over the room (pageRequested).
    void showPage(QWidget* page);
    // What the room was given, its plain pages filled in.
    const MeetingRoomContext& context() const { return m_ctx; }
    // The texts of the room's language.
    const l10n::Lt& texts() const { return l10n::textsOf(m_ctx.localization); }
    state::RoomHousekeeping* housekeeping() const { return m_housekeeping; }
    // The composer's mode, model and sends.
    RoomComposerState& composer() const { return *m_composer; }
    // The host's join requests and Quick-Join.
    RoomJoinRequests& joinRequests() const { return *m_joinRequests; }
    QString userId() const;

signals:
    // Something to tell the user at the foot of the window; long for the longer toast.
    void toastRequested(const QString& text, bool isLong);
    // The microphone stays refused: the screen offers the system settings.
    void microphoneSettingsRequested();
    // No usable microphone (none found, or one that sends nothing): the screen says what to do.
    void microphoneUnavailable(recording::MicrophoneFault fault);
    // Anything the controls read changed.
    void controlsChanged();
    void pageRequested(QWidget* page);

private:
    // The engine's values the controls read, its start-up checks and its time-out.
    void followEngine(const models::JMeeting& meeting);
    void followMeetings();
    void refreshTitle();
    void loseAccess();
    void regainAccess();
    QCoro::Task<void> autoStart();
    QCoro::Task<bool> ensureMicrophone();
    void setMeetingStatus(const QString& meetingId, EMeetingStatus status) const;
    void toast(const QString& text, bool isLong = false);
    void tellDelivery(state::RecordingDelivery::Outcome outcome, bool isTimeout);

    MeetingRoomContext m_ctx;
    MeetingSource m_source;
    QString m_meetingId;
    bool m_autoStart;
    bool m_firstFrameDone = false;
    // The meeting was in the viewer's list once: its leaving it means something.
    bool m_listed = false;
    core::TaskScope m_tasks;
    // The stuck-message check and the orphan clean-up of this meeting.
    state::RoomHousekeeping* m_housekeeping = nullptr;
    RoomComposerState* m_composer = nullptr;
    RoomJoinRequests* m_joinRequests = nullptr;
};

} // namespace mavunt::ui
