/*
 * Shows the room of the current meeting, or a hint when there is none, driven by two shared
 * observables: the current meeting and the request to record at once. A change to either leads to
 * the same method, which keeps, replaces or removes the room according to their values. A basic
 * room writes back to the same source: it makes its meeting current on opening and clears it after
 * it has gone. That clearing waits for a later turn of the event loop, so deleting a basic room
 * does not change the current meeting underneath the panel.
 */
#include "ui/shell/desktop_meeting_view_panel.h"

#include "l10n/lt.h"
#include "ui/shell/pane_parts.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/svg_icon.h"

#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace mavunt::ui {

BasicMeetingRoom::BasicMeetingRoom(const models::JMeeting& meeting, bool autoStart,
                                   MeetingSource& source, QWidget* parent)
    : MeetingRoomView(parent), m_source(source), m_meetingId(meeting.id()), m_autoStart(autoStart) {
    setObjectName(QStringLiteral("meetingRoom"));
    setFillRole(this, Token::background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new CustomAppBar(meetingDisplayTitle(meeting), this);
    setBottomBorderRole(bar, Token::border);
    column->addWidget(bar);
    column->addStretch(1);
    const auto current = m_source.currentMeeting->get();
    // Skipped when the panel builds the room, since the meeting is already current then; setting
    // it again could notify the panel in the middle of its rebuild, before the new room is stored.
    if (!current || current->id() != m_meetingId)
        m_source.setCurrentMeeting(meeting);
}

BasicMeetingRoom::~BasicMeetingRoom() {
    // At the end of the event-loop turn: the room goes while the panels around it are taken down,
    // and they must not rebuild in the middle of that.
    auto* current = m_source.currentMeeting;
    // The room no longer exists when this runs, so the lambda holds copies and not the room
    // itself. With the observable as context, the call is dropped if the observable goes first.
    QTimer::singleShot(0, current,
                       [current, clear = m_source.clearCurrentMeeting, id = m_meetingId] {
                           // When A's room goes because B was chosen, the current id is B by now
                           // and differs from A, so B stays current.
                           if (current->get() && current->get()->id() == id)
                               clear();
                       });
}

// buildEmptyState runs within the initialiser list and reads m_lt, so m_lt must stay declared
// before m_empty.
DesktopMeetingViewPanel::DesktopMeetingViewPanel(MeetingSource& meetings, ShellScreens& screens,
                                                 const l10n::Lt& lt, QWidget* parent)
    : QWidget(parent), m_meetings(meetings), m_screens(screens), m_lt(lt),
      m_layout(new QStackedLayout(this)), m_empty(buildEmptyState()) {
    setObjectName(QStringLiteral("desktopMeetingViewPanel"));
    setFillRole(this, Token::background);
    m_layout->addWidget(m_empty);
    m_meetingConnection =
        m_meetings.currentMeeting->subscribe(this, [this](const auto&) { rebuild(); });
    m_flagConnection = m_meetings.autoStartRecording->subscribe(this, [this](bool) { rebuild(); });
    rebuild();
}

DesktopMeetingViewPanel::~DesktopMeetingViewPanel() {
    // Disconnected first, so that a change made while the room goes cannot call rebuild on a panel
    // being destroyed.
    disconnect(m_meetingConnection);
    disconnect(m_flagConnection);
    delete m_room.data();
}

QWidget* DesktopMeetingViewPanel::buildEmptyState() {
    const l10n::Lt& lt = m_lt;
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("meetingViewEmpty"));
    auto* column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->addStretch(1);
    auto* icon = new SvgIcon(QStringLiteral("assets/icons/icon-meeting-room-outline-64.svg"),
                             QSize(64, 64), page);
    icon->setTint(Token::iconSecondary);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(lt.desktopMeetingView_selectMeeting(), page);
    title->setAlignment(Qt::AlignCenter);
    setTextRole(title, Typo::headline3, Token::textPrimary);
    column->addWidget(title);
    auto* hint = new QLabel(lt.desktopMeetingView_selectMeetingHint(), page);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    setTextRole(hint, Typo::body2, Token::textSecondary);
    column->addWidget(hint);
    column->addStretch(1);
    return page;
}

void DesktopMeetingViewPanel::rebuild() {
    const auto& current = m_meetings.currentMeeting->get();
    if (!current) {
        if (m_room) {
            m_layout->removeWidget(m_room);
            // Deleting the room resets the QPointer, so the next rebuild sees that there is none.
            delete m_room.data();
        }
        m_layout->setCurrentWidget(m_empty);
        return;
    }
    const bool autoStart = m_meetings.autoStartRecording->get();
    if (m_room && m_room->meetingId() == current->id()) {
        // The same meeting keeps its room and its state; only the flag is passed on.
        m_room->setAutoStartRecording(autoStart);
    } else {
        if (m_room) {
            m_layout->removeWidget(m_room);
            delete m_room.data();
        }
        m_room = m_screens.meetingRoom(*current, autoStart, m_meetings, this);
        m_layout->addWidget(m_room);
    }
    m_layout->setCurrentWidget(m_room);
    if (autoStart) {
        // The request to record is used once: cleared right after the frame that shows the room.
        QTimer::singleShot(0, this, [this] {
            // Clearing the flag runs rebuild again through its subscription, which passes false on
            // to the same room. Two rebuilds with the flag up queue two calls; the second finds it
            // false and does nothing.
            if (m_meetings.autoStartRecording->get())
                m_meetings.autoStartRecording->set(false);
        });
    }
}

} // namespace mavunt::ui
