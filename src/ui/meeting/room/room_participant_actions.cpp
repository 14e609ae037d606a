/*
 * Connects the room's drawer and toolbar button to the work behind them. installDrawer builds the
 * drawer, subscribes it to the live meeting and the viewer's identity, and turns its signals into
 * coroutines started on m_tasks. Those coroutines close the drawer, ask the user where needed,
 * make the call and then update the room state. Dialogs and calls can outlast this object, so code
 * that touches members after a wait checks a QPointer to it first.
 */
#include "ui/meeting/room/room_participant_actions.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/lt.h"
#include "ui/meeting/meeting_dialogs.h"
#include "ui/meeting/participants/add_participant_road.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/meeting/room/meeting_room_screen.h"
#include "ui/meeting/room/meeting_room_screen_state.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/plain_toast.h"

#include <QTimer>

namespace mavunt::ui {

namespace {

// How long rename waits between closing the drawer and opening its sheet.
constexpr std::chrono::milliseconds kRenamePause{10};

// Gives what follows the prefix, or an empty string when the id has another one: "em:x1" gives
// "x1" for "em:" and nothing for "li:". The cut is fixed at 3, so a prefix must be three
// characters long.
QString valueOf(const QString& participantId, const char* prefix) {
    return participantId.startsWith(QLatin1String(prefix)) ? participantId.mid(3) : QString();
}

} // namespace

// The room is the QObject parent, so this object is deleted with it. The add road gets a function
// rather than a meeting, so that it can read the live copy each time it needs one.
RoomParticipantActions::RoomParticipantActions(MeetingRoomScreenState& state, MeetingRoomBody& body,
                                               QWidget& room, std::function<void()> leaveRoom)
    : QObject(&room), m_state(state), m_body(body), m_room(room),
      m_leaveRoom(std::move(leaveRoom)) {
    m_addRoad = new AddParticipantRoad(
        m_state.context().participants, m_state.context().engine.timers,
        [this] { return m_state.liveMeeting(); }, m_room, m_state.context().localization);
    auto* button = new AddParticipantButton([this] {
        // Checked at the click, since the button is built once and stays in place whoever the host
        // is.
        if (m_state.isHost())
            m_tasks.start(m_addRoad->showManageParticipants());
    });
    m_body.setParticipantButton(button);
}

MeetingRoomDrawer* RoomParticipantActions::installDrawer() {
    const MeetingRoomContext& ctx = m_state.context();
    auto* drawer = new MeetingRoomDrawer(m_state.liveMeeting(), m_state.meetingTitle(), {},
                                         m_state.texts(), ctx.participants.images);
    // Has to be set before refreshViewer, which does nothing without a drawer.
    m_drawer = drawer;
    refreshViewer();
    const DrawerTiles& tiles = ctx.participants.tiles;
    if (tiles.crmSync)
        drawer->setCrmSyncTile(tiles.crmSync(*drawer, m_state.liveMeeting()));
    if (tiles.notesUpload)
        drawer->setNotesUploadTile(tiles.notesUpload(*drawer, m_state.liveMeeting()));
    if (tiles.quickJoin)
        drawer->setQuickJoinTile(tiles.quickJoin(*drawer, m_state.liveMeeting()));
    if (tiles.languageSettings) {
        // The action is copied into the lambda, so it does not depend on the context's tiles
        // later. The drawer is tested again after closing because the QPointer turns null if it
        // was deleted.
        drawer->setLanguageSettingsAction([this, run = tiles.languageSettings] {
            m_body.closeDrawer();
            if (m_drawer)
                run(*m_drawer, m_state.liveMeeting());
        });
    }
    // The drawer is the context of this connection and the viewer ones below, so they end with it
    // and the lambda can use m_drawer untested.
    connect(&m_state.liveMeeting, &core::ObservableBase::changed, drawer,
            [this] { m_drawer->setMeeting(m_state.liveMeeting()); });
    connect(&ctx.engine.uid, &core::ObservableBase::changed, drawer, [this] { refreshViewer(); });
    if (ctx.participants.me) {
        connect(ctx.participants.me, &core::ObservableBase::changed, drawer,
                [this] { refreshViewer(); });
    }
    connect(drawer, &MeetingRoomDrawer::addParticipantRequested, this, [this] {
        if (m_drawer && m_drawer->isHost())
            m_tasks.start(m_addRoad->showManageParticipants());
    });
    connect(drawer, &MeetingRoomDrawer::participantOpened, this,
            &RoomParticipantActions::openParticipant);
    connect(drawer, &MeetingRoomDrawer::removeParticipantRequested, this,
            [this](const QString& id) { m_tasks.start(removeParticipant(id)); });
    connect(drawer, &MeetingRoomDrawer::renameRequested, this, [this] { m_tasks.start(rename()); });
    connect(drawer, &MeetingRoomDrawer::deleteRequested, this,
            [this] { m_tasks.start(deleteMeeting()); });
    connect(drawer, &MeetingRoomDrawer::leaveRequested, this,
            [this] { m_tasks.start(leaveMeeting()); });
    m_body.setDrawer(drawer);
    return drawer;
}

// Builds the viewer anew from the current uid and user on every change, so neither can be left
// stale. Without a user source, viewer.me keeps its default.
void RoomParticipantActions::refreshViewer() {
    if (!m_drawer)
        return;
    const MeetingRoomContext& ctx = m_state.context();
    ParticipantViewer viewer;
    viewer.uid = ctx.engine.uid.get();
    if (ctx.participants.me)
        viewer.me = ctx.participants.me->get();
    m_drawer->setViewer(std::move(viewer));
}

// Passes an empty user id when the participant has no user profile. At most one of the two
// prefixed values is filled, since an id starts with "em:" or "li:" but not both. The page is made
// without a parent and handed to showPage.
void RoomParticipantActions::openParticipant(const models::ParticipantInfo& info) {
    const QString& id = info.participantId();
    const QString userId = info.userProfile() ? info.userProfile()->id() : QString();
    QWidget* page = m_state.context().pages.participantProfile(
        userId, info.guestProfile(), valueOf(id, "em:"), valueOf(id, "li:"), nullptr);
    m_state.showPage(page);
}

// Takes the id by value: the coroutine frame must hold its own copy, as the signal's argument may
// be gone once the task suspends. For anyone but the host it ends without a call.
QCoro::Task<void> RoomParticipantActions::removeParticipant(QString participantId) {
    if (!m_drawer || !m_drawer->isHost())
        co_return;
    auto removing = m_state.context().actions.meeting.removeParticipant(
        &m_room, m_state.meetingId(), participantId, m_state.texts());
    co_await std::move(removing);
}

// Each wait may end after this object is gone, so self is tested before members are used again. A
// cancelled sheet or a failed save leaves the title unchanged.
QCoro::Task<void> RoomParticipantActions::rename() {
    QPointer<RoomParticipantActions> self(this);
    RoomMeetingActions& actions = m_state.context().actions.meeting;
    if (!m_drawer)
        co_return;
    // Read before the drawer closes, to fill the sheet with the title now shown.
    const QString current = m_drawer->titleText();
    m_body.closeDrawer();
    if (!co_await core::sleepFor(kRenamePause, this) || !self)
        co_return;
    const std::optional<QString> title = co_await openRenameSheet(&m_room, current);
    if (!self || !title)
        co_return;
    const bool saved = co_await actions.rename(&m_room, m_state.meetingId(), *title);
    if (!self || !saved)
        co_return;
    // The drawer may have gone while the call ran, yet the room's title is still updated below.
    // Both get the trimmed text: " Plan " is shown as "Plan".
    if (m_drawer)
        m_drawer->setTitleText(title->trimmed());
    m_state.meetingTitle.set(title->trimmed());
}

// Needs no self check, because nothing is touched after the wait.
QCoro::Task<void> RoomParticipantActions::deleteMeeting() {
    const MeetingRoomContext& ctx = m_state.context();
    m_body.closeDrawer();
    auto deleting = ctx.actions.meeting.deleteMeeting(ctx.engine.recording, m_state.meetingId(),
                                                      &m_room, m_state.texts());
    co_await std::move(deleting);
}

// Order matters here: the answer, then the call, and only after its success the closing of drawer
// and room.
QCoro::Task<void> RoomParticipantActions::leaveMeeting() {
    QPointer<RoomParticipantActions> self(this);
    const l10n::Lt& lt = m_state.texts();
    AlertDialog dialog;
    dialog.title = lt.meetingRoom_leaveMeeting();
    dialog.body = lt.meetingRoom_leaveMeetingConfirm();
    dialog.buttonText = lt.common_cancel();
    dialog.buttonText2 = lt.common_leave();
    dialog.onPressed1 = [](ModalOverlay& overlay) { overlay.finish(false); };
    dialog.onPressed2 = [](ModalOverlay& overlay) { overlay.finish(true); };
    dialog.dismissable = true;
    QPointer<ModalOverlay> overlay = buildAlertDialog(&m_room, dialog);
    overlay->setObjectName(QStringLiteral("leaveMeetingDialog"));
    const QVariant answer = co_await ModalOverlay::showAndWait(overlay, this);
    // A dialog that ends without a valid answer counts as Cancel.
    if (!self || !answer.isValid() || !answer.toBool())
        co_return;
    auto leaving = m_state.context().participants.calls.leaveMeeting(m_state.meetingId());
    const core::Status left = co_await std::move(leaving);
    if (!self)
        co_return;
    if (!left.ok()) {
        core::logger.warning(QStringLiteral("[MeetingRoom] Failed to leave meeting: ") +
                             left.error().toString());
        showPlainToast(&m_room, lt.meetingRoom_failedToLeaveMeeting(), ToastLength::Short);
        co_return;
    }
    m_body.closeDrawer();
    // Shown on the window instead of the room, which is about to close; the failure toast above
    // can use the room because it stays open.
    showPlainToast(m_room.window(), lt.meetingRoom_leftMeetingSuccessfully(), ToastLength::Short);
    // On a later turn: closing the room deletes this task's owner.
    QTimer::singleShot(0, &m_room, [leaveRoom = m_leaveRoom] {
        // The callback was copied into the timer's lambda, so running it does not need this
        // object. With the room as context, the timer is dropped if the room goes first.
        if (leaveRoom)
            leaveRoom();
    });
}

} // namespace mavunt::ui
