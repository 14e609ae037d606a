/*
 * Completes a shell context so that its users can call the actions and screens without testing for
 * null. Only empty entries are filled, so what a host has set stays as it is. The defaults work on
 * the context's own observables: choosing a meeting writes the current-meeting observable, and the
 * plain user page reads the signed-in user. The stand-alone state owns such observables, points a
 * context at them and sends it through the same filling step.
 */
#include "ui/shell/desktop_shell_context.h"

#include "state/meeting_search.h"
#include "state/participant_names.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/shell/desktop_meeting_view_panel.h"
#include "ui/theme/theme.h"
#include "ui/theme/theme_controller.h"

#include <QLabel>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// A screen another module fills: the frame shows only its background.
QWidget* emptyScreen(QWidget* parent) {
    auto* page = new QWidget(parent);
    setFillRole(page, Token::background);
    return page;
}

// The signed-in user's page as far as the frame knows it: avatar and name.
QWidget* basicUserFeed(const std::optional<models::JUser>& me, NetworkImageCache* images,
                       QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("userFeed"));
    setFillRole(page, Token::background);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 32, 24, 24);
    column->setSpacing(12);
    // Without a user the page stays blank. The user is read once, when the page is built.
    if (me) {
        column->addWidget(new ProfileImageWidget(me->defaultProfile(), 88, images, page), 0,
                          Qt::AlignHCenter);
        auto* name = new QLabel(me->defaultProfile().name(), page);
        // Shows the name literally; QLabel's automatic format would render a name like "<b>A</b>"
        // as markup.
        name->setTextFormat(Qt::PlainText);
        name->setAlignment(Qt::AlignCenter);
        setTextRole(name, Typo::headline3, Token::textPrimary);
        column->addWidget(name);
    }
    column->addStretch(1);
    return page;
}

MeetingListServices listDefaults(MeetingListServices list) {
    if (!list.search) {
        // There is no co_await in the body, so the search runs through in one go, and the unnamed
        // callback gets no early matches; the whole set comes at the end.
        list.search =
            [](QString query, QList<models::JMeeting> meetings,
               MeetingListServices::SearchFound) -> QCoro::Task<core::Result<QSet<QString>>> {
            QSet<QString> found;
            // "  Budget " becomes "budget", the form handed to the matcher. A query of blanks
            // becomes empty and matches no meeting.
            const QString lowered = query.trimmed().toLower();
            for (const models::JMeeting& meeting : meetings) {
                if (!lowered.isEmpty() && state::MeetingSearch::meetingMatches(meeting, lowered))
                    found.insert(meeting.id());
            }
            co_return found;
        };
    }
    if (!list.cancelSearch)
        list.cancelSearch = [] {};
    if (!list.timers)
        list.timers = core::TimerSource::system();
    if (!list.participantNames) {
        list.participantNames = [](models::JMeeting meeting,
                                   QString selfId) -> QCoro::Task<QStringList> {
            QStringList names;
            for (const QString& id : meeting.participantIds()) {
                // Leaves out the signed-in user and keeps the others in the meeting's order.
                if (id != selfId)
                    names.append(state::ParticipantNames::getParticipantDisplayName(
                        id, meeting.guestProfiles(), false));
            }
            co_return names;
        };
    }
    if (!list.setThemePreference) {
        list.setThemePreference = [](AppThemePreference) {};
    }
    if (!list.meetingDefaults)
        list.meetingDefaults = emptyScreen;
    return list;
}

} // namespace

DesktopShellState::DesktopShellState(QObject* parent) : QObject(parent) {}

DesktopShellContext DesktopShellState::context() {
    // The context points into this object, so the state must outlive it. Localization, images and
    // the list's clock stay null, as withDefaults does not fill them.
    DesktopShellContext ctx;
    ctx.desktopTabIndex = &desktopTabIndex;
    ctx.uid = &uid;
    ctx.me = &me;
    ctx.profileTab = &profileTab;
    ctx.meetings.meetings = &meetings;
    ctx.meetings.currentMeeting = &currentMeeting;
    ctx.meetings.autoStartRecording = &autoStartRecording;
    return withDefaults(std::move(ctx));
}

MeetingListServices withListDefaults(MeetingListServices list) {
    return listDefaults(std::move(list));
}

DesktopShellContext withDefaults(DesktopShellContext ctx) {
    MeetingSource& m = ctx.meetings;
    if (!m.setCurrentMeeting) {
        // Captures the observable's pointer by value, because ctx is a local and a reference to m
        // would dangle after the return. The pointer must therefore be set before this call; one
        // replaced later would not reach the default actions.
        m.setCurrentMeeting = [current = m.currentMeeting](const models::JMeeting& meeting) {
            current->set(meeting);
        };
    }
    if (!m.clearCurrentMeeting)
        m.clearCurrentMeeting = [current = m.currentMeeting] { current->set(std::nullopt); };
    ShellScreens& s = ctx.screens;
    if (!s.meetingRoom) {
        s.meetingRoom = [](const models::JMeeting& meeting, bool autoStart, MeetingSource& source,
                           QWidget* parent) -> MeetingRoomView* {
            return new BasicMeetingRoom(meeting, autoStart, source, parent);
        };
    }
    if (!s.userFeed) {
        // Ignores the user id it is given and shows whoever is signed in when the page is built.
        // The me and images pointers are copied here too, so both must be set beforehand.
        s.userFeed = [me = ctx.me, images = ctx.images](const QString&, QWidget* parent) {
            return basicUserFeed(me->get(), images, parent);
        };
    }
    if (!s.settings)
        s.settings = emptyScreen;
    if (!s.profileEdit)
        s.profileEdit = emptyScreen;
    // The list's services go through the same step, so a completed context needs no separate call
    // to withListDefaults.
    ctx.meetingList = withListDefaults(std::move(ctx.meetingList));
    return ctx;
}

} // namespace mavunt::ui
