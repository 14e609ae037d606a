// The host's join requests in the meeting room: the card over the room, its name lookup, its
// Approve and Decline against the local backend, and Quick-Join's passes and worker in virtual
// time.
#include "meeting_room_test_support.h"

#include "app/meeting_room_wiring.h"
#include "core/awaiting.h"
#include "core/task_scope.h"
#include "recording/meeting_recording_service.h"
#include "state/meeting_tab_service.h"
#include "state/state_services.h"
#include "support/real_work.h"
#include "support/wait_for.h"
#include "ui/meeting/room/join_request_overlay.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/meeting/room/meeting_room_screen.h"
#include "ui/meeting/room/meeting_room_screen_state.h"
#include "ui/meeting/room/room_join_requests.h"
#include "ui/shell/desktop_shell_context.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/toggle_switch.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using models::JMeetingJoinRequest;
using ui::JoinRequestOverlay;
using ui::MeetingRoomScreenState;
using ui::RoomJoinRequests;

namespace {

// One path serves for scripting the backend's answer and for reading the calls from its journal,
// so the two cannot drift apart.
const QString kDecideMethod = QStringLiteral("/ApiService/DecideMeetingJoin");

using Search = std::function<QCoro::Task<core::Result<QList<models::JUser>>>(QStringList)>;

// A user for the lookups. An empty givenName or name stands for a profile without it, which is how
// the rows below test the fallbacks.
models::JUser user(const QString& id, const QString& givenName, const QString& name) {
    models::JProfile::Fields profile;
    profile.id = id;
    profile.givenName = givenName;
    profile.name = name;
    models::JUser::Fields fields;
    fields.id = id;
    fields.defaultProfile = models::JProfile(profile);
    return models::JUser(fields);
}

// Wraps a ready value in a task. The result is taken by value, so it lives in the coroutine and
// stays valid after the caller's local is gone.
QCoro::Task<core::Result<QList<models::JUser>>> answer(core::Result<QList<models::JUser>> result) {
    co_return result;
}

// What the user lookup answers in a row of the name table.
struct Lookup {
    enum Outcome { found, none, fails } outcome = none;
    QString givenName;
    QString name;
};

// The first argument of the toast signal is its text. Collecting the texts lets a case compare
// their number, wording and order in one step.
QStringList toastsOf(const QSignalSpy& spy) {
    QStringList out;
    for (const auto& args : spy)
        out.append(args.at(0).toString());
    return out;
}

} // namespace

// Registers the type with QVariant, which the data columns and QFETCH need to carry it.
Q_DECLARE_METATYPE(Lookup)

class TestJoinRequestsRoom : public QObject {
    Q_OBJECT

    SyncFixture m_fx;
    // The room is given references to these services, so a case has to let go of its screen before
    // cleanup() resets them. init() builds them anew for each case.
    std::unique_ptr<recording::MeetingRecordingService> m_recorder;
    std::unique_ptr<state::RoomService> m_rooms;
    std::unique_ptr<state::RecordingDelivery> m_delivery;
    std::unique_ptr<ui::DesktopShellState> m_shell;
    std::unique_ptr<core::TaskScope> m_background;
    models::JMeeting m_meeting;
    HeldWake m_wake;
    // Made anew for each case, over the case's state.
    std::unique_ptr<RoomFakes> m_fakes;
    // The program's own join requests over the fixture's root.
    std::unique_ptr<app::MeetingJoinRequests> m_joinRequests;
    // Runs on across the cases: the ids jr1, jr2 and so on are not used twice on the shared
    // backend.
    int m_requests = 0;

    state::MeetingTabService& tab() { return *m_fx.api().root().state().meetingTab; }

    // Builds the room over the services made by init(). It gives null if the window does not come
    // up, which is why callers check the result before using it.
    std::unique_ptr<ui::MeetingRoomScreen> openScreen() {
        auto screen = std::make_unique<ui::MeetingRoomScreen>(
            m_meeting, false,
            roomContext(m_fx, *m_rooms, *m_recorder, *m_background, m_wake, *m_delivery, *m_fakes,
                        m_joinRequests.get()),
            m_shell->context().meetings);
        screen->resize(420, 760);
        screen->show();
        if (!QTest::qWaitForWindowExposed(screen.get()))
            return nullptr;
        return screen;
    }

    // A new pending request of the meeting; gives its id.
    QString ask(const QString& participantId) {
        // Writes the request straight into the backend, as if someone outside had asked to join.
        // The room hears of it through its own listener. An empty id means that the write failed.
        const QString id = QStringLiteral("jr%1").arg(++m_requests);
        const bool written =
            m_fx.control()
                .writeDocument(
                    QStringLiteral("meeting/%1/join_request/%2").arg(m_meeting.id(), id),
                    cloud::WriteMode::Set,
                    {{QStringLiteral("participantId"), core::DocValue(participantId)},
                     {QStringLiteral("status"), core::DocValue("pending")},
                     {QStringLiteral("createdAt"), core::DocValue(core::Instant::nowUtc())}})
                .ok();
        return written ? id : QString();
    }

    QString statusOf(const QString& requestId) {
        // Read from the server and not from the local cache, so that the status is what the
        // backend decided and not what the app expects.
        auto snapshot = waitTask(
            m_fx.api()
                .app()
                .firestore()
                ->doc(QStringLiteral("meeting/%1/join_request/%2").arg(m_meeting.id(), requestId))
                .get(cloud::Source::Server));
        // A text that matches none of the statuses compared with, so a failed read shows up in the
        // test's output as such and not as an empty status.
        if (!snapshot || !snapshot->exists())
            return QStringLiteral("(unreadable)");
        return snapshot->data().value(QStringLiteral("status")).toString().value_or(QString());
    }

    QStringList participantsOnTheBackend() {
        auto snapshot = waitTask(m_fx.api()
                                     .app()
                                     .firestore()
                                     ->doc(QStringLiteral("meeting/") + m_meeting.id())
                                     .get(cloud::Source::Server));
        if (!snapshot)
            return {};
        return snapshot->data()
            .value(QStringLiteral("participantIds"))
            .toStringList()
            .value_or(QStringList());
    }

    // The decisions the backend has received since its journal was last cleared, in order. init()
    // clears it, so calls made while setting up are not counted.
    QList<DecideMeetingJoinRequest> decisions() {
        QList<DecideMeetingJoinRequest> out;
        for (const auto& entry : m_fx.api().calls(kDecideMethod))
            out.append(ApiFixture::request<DecideMeetingJoinRequest>(entry));
        return out;
    }

    // Counts the calls for a single request, which is how the Quick-Join case tells a repeated
    // approval from one for another request.
    int decisionsOf(const QString& requestId) {
        int count = 0;
        for (const auto& decision : decisions())
            count += QString::fromStdString(decision.meetingjoinrequestid()) == requestId ? 1 : 0;
        return count;
    }

    // The list as the app's listener has delivered it. It can lag behind the backend, so cases
    // that have just written or decided something poll it.
    QStringList listed() {
        QStringList out;
        for (const JMeetingJoinRequest& request : tab().joinRequests.get())
            out.append(request.id());
        return out;
    }

    // Runs the event loop, moving virtual time on in small steps, until the condition holds.
    bool drive(const std::function<bool()>& condition) {
        // The deadline runs in real time, while the timers under test move 20 ms per round: a
        // delay of 60 ms takes three rounds. The short wait in between lets network answers and
        // queued events in, which virtual time alone would not do.
        QDeadlineTimer deadline(kRealWorkWaitMs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            m_fx.timers->advance(20);
            QTest::qWait(5);
        }
        return true;
    }

    // Reads the label on the card, and so what the user sees, not the name the overlay has worked
    // out.
    static QString nameOn(JoinRequestOverlay& overlay) {
        return overlay.findChild<QLabel*>(QStringLiteral("joinRequestName"))->text();
    }

private slots:
    void initTestCase() {
        const QString error = m_fx.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init() {
        QVERIFY(m_fx.init());
        // Alice is the host of the room. One case switches to another user, so the id is set here
        // as well as in cleanup().
        m_fx.api().navigation().uid.set(kAlice);
        m_meeting = createRoomMeeting(m_fx);
        QVERIFY(!m_meeting.id().isEmpty());
        m_background = std::make_unique<core::TaskScope>();
        m_shell = std::make_unique<ui::DesktopShellState>();
        m_shell->meetings.set({m_meeting});
        m_recorder = makeRoomRecorder(m_fx);
        m_rooms = makeRoomService(m_fx);
        // The delivery refers to the recorder, so it is made after it and, in cleanup(), reset
        // before it.
        m_delivery = std::make_unique<state::RecordingDelivery>(*m_recorder, &m_fx.sync(),
                                                                m_fx.api().db().realmUtils);
        m_joinRequests = std::make_unique<app::MeetingJoinRequests>(m_fx.api().root());
        m_fakes = std::make_unique<RoomFakes>();
        (void)m_fx.control().clearJournal();
    }

    // Takes a case down in an order that respects who refers to whom. The backend and the app's
    // root stay up for the next case, so scripts, user and listener are put back by hand.
    void cleanup() {
        (void)m_fx.control().clearScripts();
        m_fx.api().navigation().uid.set(kAlice);
        // The tab service belongs to the shared root and outlives the case, so its listener would
        // otherwise go on reporting requests of the old meeting.
        tab().stopJoinRequestListener();
        m_shell.reset();
        m_background.reset();
        m_delivery.reset();
        m_recorder.reset();
        m_rooms.reset();
        m_joinRequests.reset();
        m_fakes.reset();
        QCoreApplication::processEvents();
    }

    void cleanupTestCase() { m_fx.stop(); }

    // ---- the requester's name

    void namesTheRequester_data() {
        QTest::addColumn<QString>("participantId");
        QTest::addColumn<Lookup>("lookup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("lookedUp");
        // The guest and short-id rows get this good answer too, although they must not ask for it:
        // if one did, "Gina" would appear in place of the expected name.
        const Lookup gina{Lookup::found, "Gina", "Gina Gray"};
        QTest::newRow("e-mail guest") << "em:a@b.com" << gina << "a@b.com" << false;
        QTest::newRow("linkedin guest") << "li:x" << gina << "x" << false;
        // Four characters are too short for a user id, so the id itself is shown. "user01" below
        // is long enough to be looked up.
        QTest::newRow("short id") << "ab12" << gina << "ab12" << false;
        QTest::newRow("given name") << "user01" << gina << "Gina" << true;
        // The order of fallbacks: the given name, then the full name, then "(Unknown)", which also
        // covers a user who is not found and a lookup that fails.
        QTest::newRow("name") << "user01" << Lookup{Lookup::found, "", "Hal"} << "Hal" << true;
        QTest::newRow("nameless") << "user01" << Lookup{Lookup::found, "", ""} << "(Unknown)"
                                  << true;
        QTest::newRow("not found")
            << "user01" << Lookup{Lookup::none, "", ""} << "(Unknown)" << true;
        QTest::newRow("lookup fails")
            << "user01" << Lookup{Lookup::fails, "", ""} << "(Unknown)" << true;
    }

    void namesTheRequester() {
        QFETCH(QString, participantId);
        QFETCH(Lookup, lookup);
        QFETCH(QString, name);
        QFETCH(bool, lookedUp);
        // Collects the ids the lookup was asked for, so the case can check whether it was called
        // as well as what came out.
        QStringList asked;
        const Search search = [&asked, lookup](QStringList ids) {
            asked += ids;
            if (lookup.outcome == Lookup::fails)
                return answer(core::Error::make(core::errc::kUnavailable, QStringLiteral("down")));
            QList<models::JUser> users;
            if (lookup.outcome == Lookup::found)
                users.append(user(ids.value(0), lookup.givenName, lookup.name));
            return answer(users);
        };
        QCOMPARE(waitTask(ui::joinRequesterName(participantId, search)), name);
        // The whole list is compared: a looked-up row has asked once, for just this id, and the
        // other rows have not asked at all.
        QCOMPARE(asked, lookedUp ? QStringList{participantId} : QStringList());
    }

    // A request of another participant renames the card once the new name is known.
    void aNewRequesterKeepsTheOldNameUntilFound() {
        // Shared by the case and the fake source, so the lookup can start waiting first and be
        // answered later by a plain set().
        auto pending = std::make_shared<core::Completion<core::Result<QList<models::JUser>>>>();
        // Every lookup waits for the test's answer.
        class PendingLookups : public NoJoinRequests {
        public:
            explicit PendingLookups(
                std::shared_ptr<core::Completion<core::Result<QList<models::JUser>>>> pending)
                : m_pending(std::move(pending)) {}
            QCoro::Task<core::Result<QList<models::JUser>>> searchUsers(QStringList) override {
                auto waiting =
                    core::Completion<core::Result<QList<models::JUser>>>::wait(m_pending);
                co_return co_await waiting;
            }

        private:
            std::shared_ptr<core::Completion<core::Result<QList<models::JUser>>>> m_pending;
        } source(pending);
        // The first requester is an e-mail guest whose name needs no lookup, so it can appear
        // although the source has not answered.
        JoinRequestOverlay overlay(JMeetingJoinRequest("r1", m_meeting.id(), "em:ann@example.com"),
                                   m_meeting.id(), source);
        QTRY_COMPARE(overlay.nameText(), QStringLiteral("ann@example.com"));
        overlay.setRequest(JMeetingJoinRequest("r2", m_meeting.id(), "user0042"));
        // Gives a premature change time to show. The old name must still stand while the new
        // lookup is open, in place of an empty label or the raw id.
        QTest::qWait(50);
        QCOMPARE(nameOn(overlay), QStringLiteral("ann@example.com"));
        pending->set(QList{user("user0042", "Bea", "Bea Brown")});
        QTRY_COMPARE(nameOn(overlay), QStringLiteral("Bea"));
        // The same participant again is not looked up again.
        overlay.setRequest(JMeetingJoinRequest("r3", m_meeting.id(), "user0042"));
        QCOMPARE(nameOn(overlay), QStringLiteral("Bea"));
    }

    // ---- the card

    void theCardIsTheHostsAndSkipsDecidedRequests() {
        // Follows the card from an empty room to a first request, then past a decided one, and
        // ends with a guest's room. The host's part uses a real request once and then sets the
        // list by hand to choose its order.
        auto screen = openScreen();
        QVERIFY(screen);
        QVERIFY(!screen->joinRequestOverlay());
        const QString first = ask(QStringLiteral("em:first@example.com"));
        QTRY_VERIFY_WITH_TIMEOUT(screen->joinRequestOverlay(), kRealWorkWaitMs);
        JoinRequestOverlay* overlay = screen->joinRequestOverlay();
        QCOMPARE(overlay->request().id(), first);
        QTRY_COMPARE(nameOn(*overlay), QStringLiteral("first@example.com"));
        QVERIFY(overlay->isVisible());

        // A decided request at the head of a list never holds the card.
        tab().joinRequests.set({JMeetingJoinRequest("old", m_meeting.id(), "em:old@example.com",
                                                    QStringLiteral("approved")),
                                JMeetingJoinRequest("next", m_meeting.id(), "nm:Ned")});
        // Compared at once, without polling: the card follows the list within the same call. It
        // takes "next", although "old" stands before it.
        QCOMPARE(screen->joinRequestOverlay()->request().id(), QStringLiteral("next"));
        QTRY_COMPARE(nameOn(*screen->joinRequestOverlay()), QStringLiteral("Ned"));
        tab().joinRequests.set({JMeetingJoinRequest("old", m_meeting.id(), "em:old@example.com",
                                                    QStringLiteral("approved"))});
        QVERIFY(!screen->joinRequestOverlay());

        // A participant who is not the host sees no card and does not listen.
        screen.reset();
        // Closing the host's room has stopped the listening, which makes the same check on the
        // guest's room below meaningful.
        QVERIFY(tab().joinRequestMeetingId().isEmpty());
        m_fx.api().navigation().uid.set(QStringLiteral("bob"));
        // Opened after the switch to "bob", so this room is built for someone who is not the host.
        auto guestRoom = openScreen();
        QVERIFY(guestRoom);
        QVERIFY(tab().joinRequestMeetingId().isEmpty());
        // The guest's room does not listen, so the list is filled by hand. That way the missing
        // card is due to the host check and not to an empty list.
        tab().joinRequests.set({JMeetingJoinRequest("x", m_meeting.id(), "nm:Ned")});
        QCoreApplication::processEvents();
        QVERIFY(!guestRoom->joinRequestOverlay());
        QVERIFY(guestRoom->findChild<QWidget*>(QStringLiteral("quickJoinSlot"))->isHidden());
        QSignalSpy toasts(&guestRoom->state(), &MeetingRoomScreenState::toastRequested);
        RoomJoinRequests& joins = guestRoom->state().joinRequests();
        // The switch is hidden from a guest, so the handler is called directly: it must refuse by
        // itself, leaving the flag off, no worker and no toast.
        joins.tasks().start(joins.onToggleAutoInvite());
        QCoreApplication::processEvents();
        QVERIFY(!joins.autoInvite());
        QVERIFY(!joins.hasWorker());
        QVERIFY(toasts.isEmpty());
        // The list belongs to the shared root, so it is emptied here and does not reach the next
        // case.
        tab().joinRequests.set({});
    }

    // While requests wait, the host's live-transcript bar stays in reach: the card lies below
    // it, and the bar's stop, clicked where it shows, stops the recording.
    void theBarsStopWorksWhileRequestsWait() {
        auto screen = openScreen();
        QVERIFY(screen);
        for (int i = 0; i < 3; ++i)
            QVERIFY(!ask(QStringLiteral("em:guest%1@example.com").arg(i)).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(screen->joinRequestOverlay(), kRealWorkWaitMs);
        MeetingRoomScreenState& state = screen->state();
        state.tasks().start(state.startRecording());
        // Starting depends on timers in virtual time as well as on real work, so the case has to
        // drive both.
        QVERIFY(drive([&] { return m_recorder->isRecording(); }));
        // Longer than the shortest recording that is kept.
        const qint64 until = m_fx.timers->nowMs() + 6000;
        // Six seconds of virtual time in steps of 20 ms are 300 rounds, which take only a fraction
        // of that in real time.
        QVERIFY(drive([&] { return m_fx.timers->nowMs() >= until; }));

        auto* stop = screen->findChild<QWidget*>(QStringLiteral("barStopButton"));
        QTRY_VERIFY(stop->isVisible());
        auto* card = screen->findChild<QWidget*>(QStringLiteral("joinRequestSlot"));
        QVERIFY(card->isVisible());
        // The two widgets have different parents, so both areas are mapped to the screen's
        // coordinates before they are compared.
        const QRect stopArea(stop->mapTo(screen.get(), QPoint(0, 0)), stop->size());
        const QRect cardArea(card->mapTo(screen.get(), QPoint(0, 0)), card->size());
        QVERIFY(!stopArea.intersects(cardArea));
        // What a click at the stop's place reaches is the stop itself.
        const QPoint place = stopArea.center();
        // childAt() gives the topmost widget at that point. If the card covered the button, the
        // card or one of its children would be found instead.
        QWidget* reached = screen->childAt(place);
        QCOMPARE(reached, stop);
        QTest::mouseClick(reached, Qt::LeftButton, {}, reached->mapFrom(screen.get(), place));
        QVERIFY(drive([&] { return !m_recorder->isRecording() && !state.isRecordingBusy(); }));
        QVERIFY(!m_recorder->isPaused());
        QVERIFY(screen->joinRequestOverlay());
        // The recording is still being worked on after it has stopped. The case waits for this and
        // for the sync, because cleanup() destroys the services they use.
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->backgroundIdle(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_fx.sync().hasRunningRoads(), kRealWorkWaitMs);
    }

    void approveAndDeclineFromTheCard() {
        auto screen = openScreen();
        QVERIFY(screen);
        QSignalSpy toasts(&screen->state(), &MeetingRoomScreenState::toastRequested);
        const QString gina = ask(QStringLiteral("em:gina@example.com"));
        QTRY_VERIFY_WITH_TIMEOUT(screen->joinRequestOverlay(), kRealWorkWaitMs);
        // Clicks the real button, so the way from the card through the room and the client to the
        // backend is covered, and the toast marks the end of it.
        QTest::mouseClick(screen->joinRequestOverlay()->approveButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(toastsOf(toasts), QStringList{"Join request approved"},
                                  kRealWorkWaitMs);
        // The backend's own record is checked next to the toast: the request is approved and the
        // guest is among the participants.
        QCOMPARE(statusOf(gina), QStringLiteral("approved"));
        QVERIFY(participantsOnTheBackend().contains(QStringLiteral("em:gina@example.com")));
        // The card goes away when the listener reports that the request is no longer pending,
        // which can come after the toast, so this is polled.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->joinRequestOverlay(), kRealWorkWaitMs);

        // Declining names the room's meeting too.
        toasts.clear();
        const QString hal = ask(QStringLiteral("em:hal@example.com"));
        QTRY_VERIFY_WITH_TIMEOUT(screen->joinRequestOverlay(), kRealWorkWaitMs);
        QTest::mouseClick(screen->joinRequestOverlay()->declineButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(toastsOf(toasts), QStringList{"Join request declined"},
                                  kRealWorkWaitMs);
        QCOMPARE(statusOf(hal), QStringLiteral("rejected"));
        QCOMPARE(QString::fromStdString(decisions().last().meetingid()), m_meeting.id());
        QVERIFY(!decisions().last().approve());
        QVERIFY(!participantsOnTheBackend().contains(QStringLiteral("em:hal@example.com")));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->joinRequestOverlay(), kRealWorkWaitMs);

        // A refusal shows nothing and gives the buttons back.
        toasts.clear();
        const QString ivy = ask(QStringLiteral("em:ivy@example.com"));
        QTRY_VERIFY_WITH_TIMEOUT(screen->joinRequestOverlay(), kRealWorkWaitMs);
        JoinRequestOverlay* overlay = screen->joinRequestOverlay();
        QVERIFY(m_fx.control().scriptStatus(kDecideMethod, 7, QStringLiteral("no")).ok());
        // Started in the overlay's own scope and not by a click, so that the busy state can be
        // checked before the event loop runs again.
        overlay->tasks().start(overlay->handleApprove());
        QVERIFY(overlay->isBusy());
        QVERIFY(!overlay->approveButton()->isEnabled() && !overlay->declineButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!overlay->isBusy(), kRealWorkWaitMs);
        QVERIFY(overlay->approveButton()->isEnabled() && overlay->declineButton()->isEnabled());
        QVERIFY(toasts.isEmpty());
        QCOMPARE(statusOf(ivy), QStringLiteral("pending"));
        // The same object is still there: a refused request keeps its card, so the host can try
        // again.
        QCOMPARE(screen->joinRequestOverlay(), overlay);
    }

    // ---- Quick-Join

    void quickJoinApprovesWaitingAndArrivingRequests() {
        // Walks Quick-Join through one room: the switch on and off, requests left alone while it
        // is off, the pass over those already waiting, and the worker for those that arrive later.
        // The steps build on each other, since the refused request of one is let in by the next.
        auto screen = openScreen();
        QVERIFY(screen);
        RoomJoinRequests& joins = screen->state().joinRequests();
        QSignalSpy toasts(&screen->state(), &MeetingRoomScreenState::toastRequested);

        // The drawer's switch follows the room's flag. Nothing waits: only the switch's toast.
        screen->body().openDrawer();
        auto* tile = screen->findChild<ui::AutoInviteSwitchTile*>();
        QVERIFY(tile && tile->isVisible());
        QVERIFY(!tile->toggle()->value());
        QTest::mouseClick(tile->toggle(), Qt::LeftButton);
        QVERIFY(drive([&] { return !toasts.isEmpty(); }));
        QCOMPARE(toastsOf(toasts), QStringList{"Auto-Invite ON"});
        QVERIFY(joins.autoInvite() && tile->toggle()->value());
        // The second click switches it off again, so the next step starts with the flag down and
        // no worker.
        QTest::mouseClick(tile->toggle(), Qt::LeftButton);
        QVERIFY(drive([&] { return toasts.size() == 2; }));
        QVERIFY(!tile->toggle()->value());
        screen->body().closeDrawer();
        QCOMPARE(toastsOf(toasts).last(), QStringLiteral("Auto-Invite OFF"));
        QVERIFY(!joins.hasWorker());

        // Off: an arriving request waits for the host.
        const QString a = ask(QStringLiteral("em:a@example.com"));
        const QString b = ask(QStringLiteral("em:b@example.com"));
        const QString c = ask(QStringLiteral("em:c@example.com"));
        QTRY_COMPARE_WITH_TIMEOUT(listed(), (QStringList{a, b, c}), kRealWorkWaitMs);
        // Far beyond the 60 ms after which the worker would approve. The real wait that follows
        // would let such a call reach the journal.
        m_fx.timers->advance(500);
        QTest::qWait(100);
        QVERIFY(decisions().isEmpty());

        // On with three waiting, the first refused: two are let in, then the switch's toast.
        toasts.clear();
        // The refusal is used up by the first decision, the one for "a"; the calls for "b" and "c"
        // reach the backend as usual.
        QVERIFY(m_fx.control().scriptStatus(kDecideMethod, 7, QStringLiteral("no")).ok());
        joins.tasks().start(joins.onToggleAutoInvite());
        QVERIFY(joins.autoInvite());
        QVERIFY(drive([&] { return toasts.size() == 2; }));
        // The count covers the approvals that succeeded, 2 of 3, and the toast of the switch comes
        // after the pass has ended.
        QCOMPARE(toastsOf(toasts), (QStringList{"Auto-Invited: 2", "Auto-Invite ON"}));
        QVERIFY(joins.hasWorker());
        QCOMPARE(statusOf(b), QStringLiteral("approved"));
        QCOMPARE(statusOf(c), QStringLiteral("approved"));
        // The refused one waits for a later change of the list, and is approved with it.
        QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList{a}, kRealWorkWaitMs);
        QCOMPARE(statusOf(a), QStringLiteral("pending"));
        const QString g = ask(QStringLiteral("em:g@example.com"));
        // Waits for the calls to end as well as for the statuses. A call still under way would
        // otherwise spill into the cleared journal and the script of the next step.
        QVERIFY(drive([&] {
            return statusOf(a) == QStringLiteral("approved") &&
                   statusOf(g) == QStringLiteral("approved") && listed().isEmpty() &&
                   !joins.isInFlight(a) && !joins.isInFlight(g);
        }));

        // An arriving request is approved 60 ms after the change, without a toast. Its slow
        // answer (scripted: the backend only says yes) lets the list change again (another
        // arrival, its approval) while the call is under way: no second call for it then. Once
        // it has ended, the still pending request is approved again at the next change.
        toasts.clear();
        (void)m_fx.control().clearJournal();
        DecideMeetingJoinResponse yes;
        yes.set_success(true);
        cloud::Script slow;
        slow.set_method(kDecideMethod.toStdString());
        slow.set_delay_ms(3000);
        slow.add_responses(yes.SerializeAsString());
        // The script answers a single call. The decision for "e", made while the one for "d"
        // hangs, therefore reaches the backend and takes effect.
        slow.set_times(1);
        QVERIFY(m_fx.control().script(slow).ok());
        const QString d = ask(QStringLiteral("em:d@example.com"));
        // The request counts as in flight from the moment it is noticed, before any call goes out;
        // that mark is what keeps a second approval from being scheduled.
        QTRY_VERIFY_WITH_TIMEOUT(joins.isInFlight(d), kRealWorkWaitMs);
        // One millisecond short of the 60, so no call may have gone out yet. The drive below
        // passes the mark, and the call appears.
        m_fx.timers->advance(59);
        QTest::qWait(50);
        QVERIFY(decisions().isEmpty());
        QVERIFY(drive([&] { return decisionsOf(d) == 1; }));
        const QString e = ask(QStringLiteral("em:e@example.com"));
        QVERIFY(drive([&] { return statusOf(e) == QStringLiteral("approved"); }));
        // "e" has come and gone, so the list has changed twice during the slow call, and "d" is
        // again the only one in it.
        QVERIFY(drive([&] { return listed() == QStringList{d}; }));
        QVERIFY(joins.isInFlight(d));
        QCOMPARE(decisionsOf(d), 1);
        QVERIFY(drive([&] { return !joins.isInFlight(d); }));
        // The scripted yes did not touch the backend's data, so "d" is no longer in flight but
        // still pending, which is the state the next change has to pick up.
        QCOMPARE(statusOf(d), QStringLiteral("pending"));
        const QString h = ask(QStringLiteral("em:h@example.com"));
        QVERIFY(drive([&] {
            return statusOf(d) == QStringLiteral("approved") &&
                   statusOf(h) == QStringLiteral("approved") && listed().isEmpty();
        }));
        // Two calls for "d", the slow one and the one after "h" arrived, and one each for "e" and
        // "h": a change of the list does not repeat calls already made.
        QCOMPARE(decisionsOf(d), 2);
        QCOMPARE(decisionsOf(e), 1);
        QCOMPARE(decisionsOf(h), 1);
        QVERIFY(toasts.isEmpty());

        // Closing the room disposes the worker; the next room starts with Quick-Join off.
        QPointer<RoomJoinRequests> closed(&joins);
        screen.reset();
        QVERIFY(!closed);
        (void)m_fx.control().clearJournal();
        auto next = openScreen();
        QVERIFY(next);
        QVERIFY(!next->state().joinRequests().autoInvite());
        const QString f = ask(QStringLiteral("em:f@example.com"));
        QTRY_VERIFY_WITH_TIMEOUT(next->joinRequestOverlay(), kRealWorkWaitMs);
        // The same waiting time as in the step with the switch off: the request shows its card in
        // the new room and stays undecided.
        m_fx.timers->advance(500);
        QTest::qWait(100);
        QVERIFY(decisions().isEmpty());
        QCOMPARE(statusOf(f), QStringLiteral("pending"));
    }
};

QTEST_MAIN(TestJoinRequestsRoom)
#include "test_join_requests_room.moc"
