// The room's participant roads against a backend of this program's own: leaving from the drawer,
// adding by e-mail and by a scanned LinkedIn code, the scanner's file, paste and camera roads over
// a corpus of QR pictures, and the guest page matching a user through the current meeting.
#include "meeting_room_test_support.h"
#include "ui_test_support.h"

#include "api/meeting_grpc_interface.h"
#include "db/queries/chunk_queries.h"
#include "db/schema/transcript_objects.h"
#include "support/qr_pictures.h"
#include "support/real_work.h"
#include "support/wait_for.h"
#include "ui/meeting/guest_profile_detail_screen.h"
#include "ui/meeting/participants/add_participant_road.h"
#include "ui/meeting/participants/email_input_sheet.h"
#include "ui/meeting/qr/qr_scanner_widget.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/meeting/room/meeting_room_screen.h"
#include "ui/meeting/room/meeting_room_screen_state.h"
#include "ui/meeting/room/room_participant_actions.h"
#include "ui/shell/desktop_meeting_view_panel.h"
#include "ui/shell/desktop_shell_context.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"

#include "l10n/localization.h"
#include "state/meeting_tab_service.h"
#include "state/state_services.h"

#include <QAbstractButton>
#include <QCameraDevice>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMediaDevices>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

const QString kAddMethod = QStringLiteral("/ApiService/AddMeetingParticipants");
const QString kLeaveMethod = QStringLiteral("/ApiService/LeaveMeeting");
const QString kHandleMethod = QStringLiteral("/ApiService/GetUserWithHandle");
const QString kShortHost = QStringLiteral("mavunt.test");
const QString kAliceHandle = QStringLiteral("alice_lee");

// Records every link asked for; answers with the preview or fails.
class RecordingPreviews : public ui::LinkPreviewReader {
public:
    QList<QUrl> asked;
    bool fail = false;
    QCoro::Task<core::Result<ui::LinkPreview>> read(QUrl url) override {
        asked.append(url);
        if (fail)
            co_return core::Result<ui::LinkPreview>::failure(core::Errc::Unavailable);
        co_return ui::LinkPreview{QStringLiteral("Ann Lee – Engineer"), {}, {}};
    }
};

// A camera frame of a code: the grey picture as the luminance plane of an NV12 frame (even sides:
// the colour planes are half its size).
QVideoFrame cameraFrame(const QString& text) {
    const QImage full = qrPicture(text);
    const QImage code = full.copy(0, 0, full.width() & ~1, full.height() & ~1);
    QVideoFrame frame(QVideoFrameFormat(code.size(), QVideoFrameFormat::Format_NV12));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int y = 0; y < code.height(); ++y)
        memcpy(frame.bits(0) + y * frame.bytesPerLine(0), code.constScanLine(y), code.width());
    memset(frame.bits(1), 128, size_t(frame.mappedBytes(1)));
    frame.unmap();
    return frame;
}

ui::ModalOverlay* openOverlay(const QString& name) {
    for (ui::ModalOverlay* overlay : ui::ModalOverlay::openOverlays()) {
        if (overlay->objectName() == name && !overlay->isFinished())
            return overlay;
    }
    return nullptr;
}

ui::ModalOverlay* waitForOverlay(const QString& name) {
    ui::ModalOverlay* found = nullptr;
    (void)waitUntil([&] { return (found = openOverlay(name)) != nullptr; }, kRealWorkWaitMs);
    return found;
}

bool click(QWidget* root, const QString& name) {
    auto* target = root ? root->findChild<QWidget*>(name) : nullptr;
    if (!target)
        return false;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    return true;
}

enum class Answer { none, add, cancel };

} // namespace

Q_DECLARE_METATYPE(Answer)

class TestRoomParticipants : public QObject {
    Q_OBJECT

    SyncFixture m_fx;
    std::unique_ptr<recording::MeetingRecordingService> m_recorder;
    std::unique_ptr<state::RoomService> m_rooms;
    std::unique_ptr<state::RecordingDelivery> m_delivery;
    std::unique_ptr<ui::DesktopShellState> m_shell;
    std::unique_ptr<core::TaskScope> m_background;
    std::shared_ptr<RecordingPreviews> m_previews;
    models::JMeeting m_meeting;
    HeldWake m_wake;
    // Made anew for each case, over the case's state.
    std::unique_ptr<RoomFakes> m_fakes;
    QStringList m_usedEmails;
    QTemporaryDir m_pictures;
    QString m_chosenFile;

    ui::MeetingRoomContext context() {
        ui::MeetingRoomContext ctx =
            roomContext(m_fx, *m_rooms, *m_recorder, *m_background, m_wake, *m_delivery, *m_fakes);
        api::MeetingGrpcInterface& calls = m_fx.api().api().meetings;
        TestParticipantCalls& fake = m_fakes->participants;
        fake.leave = [&calls](QString id) { return calls.leaveMeeting(std::move(id)); };
        fake.add = [&calls](QString id, QStringList ids) {
            return calls.addMeetingParticipants(std::move(id), std::move(ids));
        };
        fake.emailUsed = [this](QString address) { m_usedEmails.append(address); };
        fake.userWithHandle = [this](QString handle) {
            return m_fx.api().api().users.getUserWithHandle(std::move(handle));
        };
        m_fakes->scanner.imageFile = [this](QWidget*) { return m_chosenFile; };
        ui::RoomParticipants& p = ctx.participants;
        p.me = &m_fx.api().navigation().me;
        p.shortLinkHost = kShortHost;
        p.previews = m_previews;
        p.useCamera = false;
        return ctx;
    }

    // The scanner's context over the fixture's users; the desktop's cameras are the system's
    // unless `desktop` is given.
    ui::QrScanContext scanContext(ui::ScannerDesktop* desktop = nullptr) {
        m_fakes->participants.userWithHandle = [this](QString handle) {
            return m_fx.api().api().users.getUserWithHandle(std::move(handle));
        };
        return ui::QrScanContext{.timers = m_fx.timers,
                                 .shortLinkHost = kShortHost,
                                 .users = m_fakes->participants,
                                 .previews = m_previews,
                                 .desktop = desktop ? *desktop : m_fakes->scanner,
                                 .useCamera = false};
    }

    std::unique_ptr<ui::MeetingRoomScreen> openScreen(const models::JMeeting& meeting) {
        m_shell->meetings.set({meeting});
        auto screen = std::make_unique<ui::MeetingRoomScreen>(meeting, false, context(),
                                                              m_shell->context().meetings);
        screen->resize(900, 760);
        screen->show();
        if (!QTest::qWaitForWindowExposed(screen.get()))
            return nullptr;
        return screen;
    }

    QString picture(const QString& name, const QString& text) {
        const QString path = m_pictures.filePath(name + QStringLiteral(".png"));
        qrPicture(text).save(path);
        return path;
    }

    void advance(qint64 ms) {
        for (qint64 done = 0; done < ms; done += 100) {
            m_fx.timers->advance(100);
            QCoreApplication::processEvents();
        }
    }

    QStringList addedIds() {
        QStringList ids;
        for (const auto& entry : m_fx.api().calls(kAddMethod)) {
            const auto request = ApiFixture::request<AddMeetingParticipantsRequest>(entry);
            for (const auto& id : request.participantids())
                ids.append(QString::fromStdString(id));
        }
        return ids;
    }

private slots:
    void initTestCase() {
        const QString error = m_fx.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        l10n::Localization texts;
        texts.setAppLocale(QLocale(QStringLiteral("en")));
        QVERIFY(waitTask(m_fx.api().api().auth.updateHandle(kAliceHandle)).ok());
    }

    void init() {
        QVERIFY(m_fx.init());
        m_fx.api().navigation().uid.set(kAlice);
        m_meeting = createRoomMeeting(m_fx);
        QVERIFY(!m_meeting.id().isEmpty());
        m_background = std::make_unique<core::TaskScope>();
        m_shell = std::make_unique<ui::DesktopShellState>();
        m_recorder = makeRoomRecorder(m_fx);
        m_rooms = makeRoomService(m_fx);
        m_delivery = std::make_unique<state::RecordingDelivery>(*m_recorder, &m_fx.sync(),
                                                                m_fx.api().db().realmUtils);
        m_previews = std::make_shared<RecordingPreviews>();
        m_fakes = std::make_unique<RoomFakes>();
        m_usedEmails.clear();
        (void)m_fx.control().clearJournal();
    }

    void cleanup() {
        for (ui::ModalOverlay* overlay : ui::ModalOverlay::openOverlays())
            overlay->finish();
        QTest::qWait(10);
        (void)m_fx.control().clearScripts();
        m_fx.api().state().meetingTab->stopListening();
        m_fx.api().state().meetingTab->clearCurrentMeeting();
        m_delivery.reset();
        m_recorder.reset();
        m_rooms.reset();
        m_shell.reset();
        m_background.reset();
        m_fakes.reset();
    }

    void cleanupTestCase() { m_fx.stop(); }

    // A participant leaves from the drawer: the call, then the room goes; a refusal keeps the
    // drawer open and says so.
    void leaveFromTheDrawer_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("left") << false;
        QTest::newRow("refused") << true;
    }
    void leaveFromTheDrawer() {
        QFETCH(bool, refused);
        if (refused) {
            LeaveMeetingResponse no;
            no.set_success(false);
            QVERIFY(m_fx.api().scriptAnswer(kLeaveMethod, no));
        }
        // Alice takes part in a meeting someone else hosts.
        const models::JMeeting meeting =
            m_meeting.copyWith([](auto& f) { f.hostUserId = QStringLiteral("someone-else"); });
        auto screen = openScreen(meeting);
        QVERIFY(screen);
        state::MeetingTabService& tabs = *m_fx.api().state().meetingTab;
        tabs.setCurrentMeeting(meeting);
        ui::MeetingRoomBody& body = screen->body();
        body.openDrawer();
        ui::MeetingRoomDrawer* drawer = screen->participants().drawer();
        QVERIFY(drawer && !drawer->isHost());
        QVERIFY(click(drawer, QStringLiteral("drawerLeave")));
        ui::ModalOverlay* dialog = waitForOverlay(QStringLiteral("leaveMeetingDialog"));
        QVERIFY(dialog);
        QVERIFY(click(dialog, QStringLiteral("dialogButton2")));
        QVERIFY(waitUntil([&] { return !m_fx.api().calls(kLeaveMethod).isEmpty(); }));
        const auto request =
            ApiFixture::request<LeaveMeetingRequest>(m_fx.api().calls(kLeaveMethod).first());
        QCOMPARE(QString::fromStdString(request.meetingid()), meeting.id());
        const QString expected = refused ? QStringLiteral("Failed to leave meeting")
                                         : QStringLiteral("You have left the meeting");
        QVERIFY(waitUntil([&] { return ui::test::toastText(screen->window()) == expected; }));
        QCOMPARE(body.isDrawerOpen(), refused);
        // Left: the room is no longer the current meeting; refused: it stays.
        QVERIFY(waitUntil([&] { return tabs.isInSpecificMeeting(meeting.id()) == refused; }));
        QCoreApplication::processEvents();
        QCOMPARE(tabs.isInSpecificMeeting(meeting.id()), refused);
        tabs.clearCurrentMeeting();
    }

    // A guest's room follows the guest's place in the meeting, as the meetings listener sees it
    // on the backend: removed, the room turns read-only, says so and stops following the
    // messages; added back, it is live again and a new message arrives without reopening it;
    // the meeting deleted, it says that.
    void aGuestsRoomFollowsRemovalReAddAndDeletion() {
        state::MeetingTabService& tabs = *m_fx.api().state().meetingTab;
        const QString path = QStringLiteral("meeting/") + m_meeting.id();
        const QString host = QStringLiteral("host-bob");
        const auto write = [&](core::DocMap fields) {
            return m_fx.control().writeDocument(path, cloud::WriteMode::Merge, fields).ok();
        };
        const auto listed = [&] {
            const auto& all = tabs.meetings.get();
            return std::any_of(all.begin(), all.end(),
                               [&](const auto& m) { return m.id() == m_meeting.id(); });
        };
        // Alice is a guest of Bob's meeting.
        QVERIFY(write({{QStringLiteral("hostUserId"), host},
                       {QStringLiteral("participantIds"), QStringList{host, kAlice}}}));
        tabs.startListeningToMeetings(kAlice);
        QVERIFY(waitUntil(listed, kRealWorkWaitMs));
        const models::JMeeting meeting = tabs.meetings.get().first();
        ui::MeetingSource source = m_shell->context().meetings;
        source.meetings = &tabs.meetings;
        source.currentMeeting = &tabs.currentMeeting;
        source.deletedMeetings = &tabs.deletedMeetingIds;
        auto screen = std::make_unique<ui::MeetingRoomScreen>(meeting, false, context(), source);
        screen->resize(420, 760);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        ui::MeetingRoomScreenState& room = screen->state();
        auto* notice = screen->findChild<QLabel*>(QStringLiteral("roomClosedNotice"));
        QVERIFY(notice);
        auto* liveTranscript = screen->findChild<QWidget*>(QStringLiteral("liveTranscriptLayer"));
        auto* menu = screen->findChild<QWidget*>(QStringLiteral("roomMenuButton"));
        QVERIFY(liveTranscript && menu);
        // A closed room offers nothing of the meeting: no live transcript, no drawer.
        const auto readOnly = [&] {
            return notice->isVisible() && !screen->body().composer()->isVisible() &&
                   !liveTranscript->isVisible() && !menu->isVisible() &&
                   !screen->body().isDrawerOpen();
        };
        const auto offersTheMeeting = [&] {
            return !notice->isVisible() && screen->body().composer()->isVisible() &&
                   liveTranscript->isVisible() && menu->isVisible();
        };
        // Captions of the meeting this device keeps, as the live transcript had them.
        const auto keepCaptions = [&] {
            db::RLiveTranscriptionChunk row(m_meeting.id() + QStringLiteral("-c1"), m_meeting.id(),
                                            QStringLiteral("rec"), core::Instant::nowUtc());
            row.text = QStringLiteral("the quarter closed well");
            row.isFinal = true;
            const db::RealmUtils::Body body = [row](db::WriteTxn& txn) { txn.addOrUpdate(row); };
            return waitTask(m_fx.api().db().realmUtils.write(body)).ok();
        };
        const auto keptCaptions = [&] {
            return m_fx.api()
                .db()
                .realm->objects(db::queries::chunksOfMeeting(m_meeting.id()))
                .size();
        };
        const auto arrives = [&](const QString& id) {
            if (!m_fx.control()
                     .writeDocument(path + QStringLiteral("/message/") + id, cloud::WriteMode::Set,
                                    {{QStringLiteral("id"), id},
                                     {QStringLiteral("meetingId"), m_meeting.id()},
                                     {QStringLiteral("senderId"), host},
                                     {QStringLiteral("text"), QStringLiteral("hello")},
                                     {QStringLiteral("createdAt"), core::Instant::nowUtc()}})
                     .ok())
                return false;
            return waitUntil([&] { return m_rooms->findMessage(id).has_value(); }, kRealWorkWaitMs);
        };
        QVERIFY(waitUntil(offersTheMeeting));
        QVERIFY(arrives(QStringLiteral("before")));
        QVERIFY(keepCaptions());
        screen->body().openDrawer();
        QVERIFY(screen->body().isDrawerOpen());

        QVERIFY(write({{QStringLiteral("participantIds"), QStringList{host}}}));
        QVERIFY(
            waitUntil([&] { return room.access() == ui::RoomAccess::removed; }, kRealWorkWaitMs));
        QVERIFY(waitUntil(readOnly));
        QVERIFY(waitUntil([&] { return keptCaptions() == 0; }, kRealWorkWaitMs));
        screen->body().openDrawer();
        QVERIFY(!screen->body().isDrawerOpen());
        QCOMPARE(notice->text(),
                 QStringLiteral("You are no longer in this meeting: the host removed "
                                "you or deleted the meeting. Nothing more can be "
                                "sent or recorded here."));
        QVERIFY(!m_fx.sync().isListeningToMeeting(m_meeting.id()));

        QVERIFY(write({{QStringLiteral("participantIds"), QStringList{host, kAlice}}}));
        QVERIFY(waitUntil([&] { return room.access() == ui::RoomAccess::open; }, kRealWorkWaitMs));
        QVERIFY(waitUntil(offersTheMeeting));
        QVERIFY(arrives(QStringLiteral("after-re-add")));
        QVERIFY(keepCaptions());

        // A deleted meeting is shown to none of its participants: the guest's room closes as for
        // a removal, with the notice that names both.
        QVERIFY(write({{QStringLiteral("deletedAt"), core::Instant::nowUtc()}}));
        QVERIFY(
            waitUntil([&] { return room.access() == ui::RoomAccess::removed; }, kRealWorkWaitMs));
        QVERIFY(waitUntil(readOnly));
        QVERIFY(waitUntil([&] { return keptCaptions() == 0; }, kRealWorkWaitMs));
        QCOMPARE(notice->text(),
                 QStringLiteral("You are no longer in this meeting: the host removed "
                                "you or deleted the meeting. Nothing more can be "
                                "sent or recorded here."));
        screen.reset();
        tabs.stopListening();
    }

    // A guest's room of a meeting the meetings list does not hold (opened by its link, or a list
    // that does not follow it) learns of the meeting's loss from the store's refusal of its
    // messages: it closes as a listed one does, with nothing of the meeting left to open, its
    // live screen closed, and the captions this device kept dropped.
    void anUnlistedRoomClosesWhenTheStoreRefusesIt_data() {
        QTest::addColumn<QString>("field");
        QTest::newRow("deleted") << QStringLiteral("deletedAt");
        QTest::newRow("guest removed") << QStringLiteral("participantIds");
    }
    void anUnlistedRoomClosesWhenTheStoreRefusesIt() {
        QFETCH(QString, field);
        const QString path = QStringLiteral("meeting/") + m_meeting.id();
        const QString host = QStringLiteral("host-bob");
        QVERIFY(m_fx.control()
                    .writeDocument(path, cloud::WriteMode::Merge,
                                   {{QStringLiteral("hostUserId"), host},
                                    {QStringLiteral("participantIds"), QStringList{host, kAlice}}})
                    .ok());
        // The list the room follows never holds the meeting.
        core::Observable<QList<models::JMeeting>> none;
        ui::MeetingSource source = m_shell->context().meetings;
        source.meetings = &none;
        auto screen = std::make_unique<ui::MeetingRoomScreen>(m_meeting, false, context(), source);
        ui::PageStack stack;
        stack.resize(900, 760);
        stack.setHomePage([&screen] { return screen.release(); });
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        auto* room = qobject_cast<ui::MeetingRoomScreen*>(stack.homePage());
        QVERIFY(room);
        auto* notice = room->findChild<QLabel*>(QStringLiteral("roomClosedNotice"));
        auto* liveTranscript = room->findChild<QWidget*>(QStringLiteral("liveTranscriptLayer"));
        auto* menu = room->findChild<QWidget*>(QStringLiteral("roomMenuButton"));
        QVERIFY(notice && liveTranscript && menu);
        QVERIFY(waitUntil([&] { return m_fx.sync().isListeningToMeeting(m_meeting.id()); }));
        QVERIFY(waitUntil([&] { return liveTranscript->isVisible() && menu->isVisible(); }));
        db::RLiveTranscriptionChunk caption(m_meeting.id() + QStringLiteral("-c1"), m_meeting.id(),
                                            QStringLiteral("rec"), core::Instant::nowUtc());
        caption.text = QStringLiteral("the quarter closed well");
        caption.isFinal = true;
        const db::RealmUtils::Body keep = [caption](db::WriteTxn& txn) {
            txn.addOrUpdate(caption);
        };
        QVERIFY(waitTask(m_fx.api().db().realmUtils.write(keep)).ok());
        const auto keptCaptions = [&] {
            return m_fx.api()
                .db()
                .realm->objects(db::queries::chunksOfMeeting(m_meeting.id()))
                .size();
        };
        QCOMPARE(keptCaptions(), qsizetype(1));
        // The live screen open over the room, a page in the detail pane, and the drawer.
        bool paneClosed = false;
        m_fakes->surface.closePane = [&paneClosed] { paneClosed = true; };
        room->state().openLiveTranscription();
        QVERIFY(waitUntil([&] { return stack.top() != stack.homePage(); }));
        room->body().openDrawer();

        const core::DocMap change = field == QStringLiteral("deletedAt")
                                        ? core::DocMap{{field, core::Instant::nowUtc()}}
                                        : core::DocMap{{field, QStringList{host}}};
        QVERIFY(m_fx.control().writeDocument(path, cloud::WriteMode::Merge, change).ok());
        QVERIFY(waitUntil([&] { return room->state().access() == ui::RoomAccess::removed; },
                          kRealWorkWaitMs));
        QVERIFY(waitUntil([&] {
            return notice->isVisible() && !room->body().composer()->isVisible() &&
                   !liveTranscript->isVisible() && !menu->isVisible() &&
                   !room->body().isDrawerOpen() && stack.top() == stack.homePage();
        }));
        QVERIFY(paneClosed);
        m_fakes->surface.closePane = nullptr;
        QVERIFY(waitUntil([&] { return keptCaptions() == 0; }, kRealWorkWaitMs));
        QVERIFY(!m_fx.sync().isListeningToMeeting(m_meeting.id()));
        room->body().openDrawer();
        QVERIFY(!room->body().isDrawerOpen());
    }

    // The host deletes the meeting from the room's drawer in the shell's meeting view: the room
    // closes, the view shows no meeting, and its window says the deletion was done; the meeting
    // leaves the host's list.
    void theHostsDeletionIsConfirmedWhereTheHostLands() {
        state::MeetingTabService& tabs = *m_fx.api().state().meetingTab;
        tabs.startListeningToMeetings(kAlice);
        QVERIFY(waitUntil([&] { return !tabs.meetings.get().isEmpty(); }, kRealWorkWaitMs));
        ui::MeetingSource source = m_shell->context().meetings;
        source.meetings = &tabs.meetings;
        source.currentMeeting = &tabs.currentMeeting;
        source.deletedMeetings = &tabs.deletedMeetingIds;
        ui::ShellScreens screens;
        screens.meetingRoom = [this](const models::JMeeting& meeting, bool autoStart,
                                     ui::MeetingSource& meetings, QWidget* parent) {
            return new ui::MeetingRoomScreen(meeting, autoStart, context(), meetings, parent);
        };
        QWidget window;
        window.resize(900, 760);
        auto* column = new QVBoxLayout(&window);
        auto* view =
            new ui::DesktopMeetingViewPanel(source, screens, l10n::textsOf(nullptr), &window);
        column->addWidget(view);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Another window is the active one, as the desktop may have it: the outcome goes to the
        // window the room was in, not to whichever is active.
        QWidget elsewhere;
        elsewhere.resize(300, 200);
        elsewhere.show();
        QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
        tabs.setCurrentMeeting(m_meeting);
        ui::MeetingRoomScreen* room = nullptr;
        QVERIFY(waitUntil([&] { return (room = view->findChild<ui::MeetingRoomScreen*>()); }));
        room->body().openDrawer();
        QVERIFY(click(room->participants().drawer(), QStringLiteral("drawerDelete")));
        ui::ModalOverlay* question = waitForOverlay(QStringLiteral("customAlertDialog"));
        QVERIFY(question);
        QVERIFY(click(question, QStringLiteral("dialogButton2")));
        QVERIFY(waitUntil(
            [&] {
                return ui::test::toastText(&window) ==
                       QStringLiteral("Meeting deleted successfully");
            },
            kRealWorkWaitMs));
        QVERIFY(ui::test::toastText(&elsewhere).isEmpty());
        QVERIFY(!view->findChild<ui::MeetingRoomScreen*>());
        QVERIFY(view->findChild<QWidget*>(QStringLiteral("meetingViewEmpty"))->isVisible());
        QVERIFY(!tabs.currentMeeting.get());
        QVERIFY(waitUntil(
            [&] {
                const auto& all = tabs.meetings.get();
                return std::none_of(all.begin(), all.end(),
                                    [&](const auto& m) { return m.id() == m_meeting.id(); });
            },
            kRealWorkWaitMs));
    }

    // The toolbar's button and the drawer's show for the host only.
    void addButtonsForTheHostOnly() {
        for (const bool host : {true, false}) {
            const models::JMeeting meeting = host ? m_meeting : m_meeting.copyWith([](auto& f) {
                f.hostUserId = QStringLiteral("someone-else");
            });
            auto screen = openScreen(meeting);
            QVERIFY(screen);
            auto* slot = screen->findChild<QWidget*>(QStringLiteral("participantButtonSlot"));
            QCOMPARE(slot->isVisible(), host);
            screen->body().openDrawer();
            auto* add = screen->participants().drawer()->findChild<QWidget*>(
                QStringLiteral("drawerAddParticipant"));
            QCOMPARE(add->isVisible(), host);
        }
    }

    // Adding one id: an "em:" id already there gives the toast and no call; a new address is in
    // the meeting afterwards and marked used; an empty answer says so and counts nothing.
    void addByEmail_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("already");
        QTest::addColumn<bool>("emptyAnswer");
        QTest::addColumn<QString>("toast");
        QTest::newRow("already there")
            << "kim@x.com" << true << false << "This participant is already in the meeting";
        QTest::newRow("new") << "New.Person@x.com" << false << false
                             << "Added participant successfully";
        // The failure's text follows the message.
        QTest::newRow("empty answer")
            << "nobody@x.com" << false << true
            << "Failed to add participant: failed-precondition: the server did not change the "
               "participants";
    }
    void addByEmail() {
        QFETCH(QString, address);
        QFETCH(bool, already);
        QFETCH(bool, emptyAnswer);
        QFETCH(QString, toast);
        models::JMeeting meeting = m_meeting;
        if (already) {
            auto added = waitTask(m_fx.api().api().meetings.addMeetingParticipants(
                m_meeting.id(), {QStringLiteral("em:") + address}));
            QVERIFY(added.ok());
            meeting = added.value();
            (void)m_fx.control().clearJournal();
        }
        if (emptyAnswer)
            QVERIFY(m_fx.api().scriptAnswer(kAddMethod, AddMeetingParticipantsResponse()));
        auto screen = openScreen(meeting);
        QVERIFY(screen);
        ui::AddParticipantRoad& road = screen->participants().addRoad();
        const bool added = waitTask(road.submitEmail(address));
        QCOMPARE(added, !already && !emptyAnswer);
        QVERIFY(waitUntil([&] { return ui::test::toastText(screen->window()) == toast; }));
        QCOMPARE(addedIds(), already ? QStringList() : QStringList{"em:" + address});
        QCOMPARE(m_usedEmails, added ? QStringList{address} : QStringList());
        if (added) {
            // The backend's meeting as it stands: removing nobody gives it back.
            auto now = waitTask(m_fx.api().api().meetings.removeMeetingParticipants(
                meeting.id(), {QStringLiteral("nm:nobody")}));
            QVERIFY(now.ok());
            QVERIFY(now->participantIds().contains(QStringLiteral("em:") + address));
        }
    }

    // The LinkedIn road from the drawer: the scanner's file road, the question, the add; only the
    // invite sheet closes, the drawer stays.
    void linkedinRoadClosesOnlyTheSheet() {
        auto screen = openScreen(m_meeting);
        QVERIFY(screen);
        screen->body().openDrawer();
        ui::MeetingRoomDrawer* drawer = screen->participants().drawer();
        QVERIFY(click(drawer, QStringLiteral("drawerAddParticipant")));
        ui::ModalOverlay* sheet = waitForOverlay(QStringLiteral("emailInputSheetLayer"));
        QVERIFY(sheet);
        QPointer<ui::ModalOverlay> sheetGuard(sheet);
        m_chosenFile = picture(QStringLiteral("li"), "https://www.linkedin.com/in/ann-lee/?trk=qr");
        QVERIFY(click(sheet, QStringLiteral("chipLinkedInInvite")));
        ui::ModalOverlay* scanner = waitForOverlay(QStringLiteral("linkedinScannerScreen"));
        QVERIFY(scanner);
        QVERIFY(click(scanner, QStringLiteral("openImageButton")));
        ui::ModalOverlay* question = waitForOverlay(QStringLiteral("linkedinDetectedDialog"));
        QVERIFY(question);
        QVERIFY(click(question, QStringLiteral("linkedinAdd")));
        QVERIFY(waitUntil([&] { return addedIds() == QStringList{"li:ann-lee"}; }));
        QVERIFY(waitUntil([&] { return !sheetGuard || sheetGuard->isFinished(); }));
        QCOMPARE(m_previews->asked,
                 QList<QUrl>{QUrl(QStringLiteral("https://www.linkedin.com/in/ann-lee/"))});
        QVERIFY(screen->isVisible());
        QVERIFY(screen->body().isDrawerOpen());
    }

    // Codes read from PNG files: what each yields, what was fetched or looked up for it.
    void scannerCorpus_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("previewFails");
        QTest::addColumn<QString>("participantId");
        QTest::addColumn<QString>("fetched");
        QTest::addColumn<int>("lookups");
        const QString canonical = QStringLiteral("https://www.linkedin.com/in/ann-lee/");
        QTest::newRow("profile with slash and query")
            << "https://linkedin.com/in/ann-lee/?utm=1" << Answer::add << false << "li:ann-lee"
            << canonical << 0;
        QTest::newRow("failing preview still asks")
            << "https://www.linkedin.com/in/ann-lee" << Answer::add << true << "li:ann-lee"
            << canonical << 0;
        QTest::newRow("cancelled") << "https://www.linkedin.com/in/ann-lee" << Answer::cancel
                                   << false << "" << canonical << 0;
        QTest::newRow("marker in a query")
            << "https://evil.example/?next=linkedin.com/in/ann-lee" << Answer::none << false << ""
            << "" << 0;
        QTest::newRow("http") << "http://www.linkedin.com/in/ann-lee" << Answer::none << false << ""
                              << "" << 0;
        QTest::newRow("look-alike host")
            << "https://linkedin.com.evil.example/in/ann-lee" << Answer::none << false << ""
            << "" << 0;
        QTest::newRow("angle bracket")
            << "https://linkedin.com/in/ann<b" << Answer::none << false << ""
            << "" << 0;
        QTest::newRow("blank in the id")
            << "https://linkedin.com/in/ann lee" << Answer::none << false << ""
            << "" << 0;
        QTest::newRow("short link") << "https://mavunt.test/p/" + kAliceHandle << Answer::none
                                    << false << kAlice << "" << 1;
        QTest::newRow("bad handle") << "https://mavunt.test/p/_x" << Answer::none << false << ""
                                    << "" << 0;
        QTest::newRow("other host")
            << "https://other.test/p/" + kAliceHandle << Answer::none << false << ""
            << "" << 0;
        QTest::newRow("mail link")
            << "mailto:A@Example.com?subject=x" << Answer::none << false << "em:A@Example.com"
            << "" << 0;
        QTest::newRow("two addresses") << "a@x.com,b@x.com" << Answer::none << false << ""
                                       << "" << 0;
        QTest::newRow("blank inside") << "a b@x.com" << Answer::none << false << ""
                                      << "" << 0;
        QTest::newRow("scheme inside") << "u@h://x" << Answer::none << false << ""
                                       << "" << 0;
        QTest::newRow("a 2,007-character address")
            << QString(2000, 'a') + QStringLiteral("@ex.com") << Answer::none << false << ""
            << "" << 0;
        QTest::newRow("a profile link past the limit")
            << QStringLiteral("https://www.linkedin.com/in/ann-lee?trk=") + QString(600, 'q')
            << Answer::none << false << ""
            << "" << 0;
    }
    void scannerCorpus() {
        QFETCH(QString, text);
        QFETCH(Answer, answer);
        QFETCH(bool, previewFails);
        QFETCH(QString, participantId);
        QFETCH(QString, fetched);
        QFETCH(int, lookups);
        m_previews->fail = previewFails;
        QWidget window;
        window.resize(720, 640);
        QStringList scanned;
        auto* scanner = new ui::QRScannerWidget(
            scanContext(),
            [&scanned](QString id, QString) -> QCoro::Task<void> {
                scanned.append(id);
                co_return;
            },
            nullptr, 80, &window);
        scanner->resize(window.size());
        window.show();
        QSignalSpy decoded(scanner, &ui::QRScannerWidget::decoded);
        scanner->openImageFile(picture(QStringLiteral("corpus"), text));
        QVERIFY(waitUntil([&] { return !decoded.isEmpty(); }, kRealWorkWaitMs));
        QCOMPARE(decoded.first().first().toString(), text);
        if (answer != Answer::none) {
            ui::ModalOverlay* question = waitForOverlay(QStringLiteral("linkedinDetectedDialog"));
            QVERIFY(question);
            QVERIFY(click(question, answer == Answer::add ? QStringLiteral("linkedinAdd")
                                                          : QStringLiteral("linkedinCancel")));
        }
        const QString unsupported = QStringLiteral("Unsupported QR code format");
        QVERIFY(waitUntil(
            [&] { return !scanned.isEmpty() || ui::test::toastText(&window) == unsupported; }));
        QCOMPARE(scanned, participantId.isEmpty() ? QStringList() : QStringList{participantId});
        QCOMPARE(m_previews->asked, fetched.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(fetched)});
        QCOMPARE(int(m_fx.api().calls(kHandleMethod).size()), lookups);
        // Released after its time: 2 s for nothing or a question, 3 s after a handled code.
        QVERIFY(scanner->processed().contains(text));
        advance(participantId.isEmpty() || answer != Answer::none ? 2000 : 3000);
        QVERIFY(scanner->processed().isEmpty());
    }

    // The same code again within 3 s does nothing, without a toast; another code is its own.
    void repeatsIgnoredOthersIndependent() {
        QWidget window;
        QStringList scanned;
        auto* scanner = new ui::QRScannerWidget(
            scanContext(),
            [&scanned](QString id, QString) -> QCoro::Task<void> {
                scanned.append(id);
                co_return;
            },
            nullptr, 80, &window);
        window.show();
        const QString first = picture(QStringLiteral("one"), QStringLiteral("one@x.com"));
        const QString second = picture(QStringLiteral("two"), QStringLiteral("two@x.com"));
        QSignalSpy decoded(scanner, &ui::QRScannerWidget::decoded);
        scanner->openImageFile(first);
        QVERIFY(waitUntil([&] { return scanned.size() == 1; }));
        advance(1000);
        scanner->openImageFile(first);
        QVERIFY(waitUntil([&] { return decoded.size() == 2; }));
        QTest::qWait(50);
        QCOMPARE(scanned.size(), 1);
        QCOMPARE(ui::test::toastText(&window), QString());
        scanner->openImageFile(second);
        QVERIFY(waitUntil([&] { return scanned.size() == 2; }));
        QCOMPARE(scanned, (QStringList{"em:one@x.com", "em:two@x.com"}));
        advance(2000);
        QCOMPARE(scanner->processed(), QSet<QString>{"two@x.com"});
        advance(1000);
        QVERIFY(scanner->processed().isEmpty());
    }

    // A code nothing can be done with that stays in the camera's view is refused once: it stays
    // processed while its frames keep coming (no new refusal, no new toast), holds one release
    // timer, and is released once it has been out of sight for the release time.
    void anUnsupportedCodeInViewIsRefusedOnce() {
        QWidget window;
        window.resize(480, 560);
        auto* scanner = new ui::QRScannerWidget(scanContext(), {}, nullptr, 80, &window);
        window.show();
        const QString text = QStringLiteral("https://evil.example/not-a-profile");
        QSignalSpy decoded(scanner, &ui::QRScannerWidget::decoded);
        // Ten seconds in view, a frame every half second.
        for (int frame = 0; frame < 20; ++frame) {
            scanner->videoSink()->setVideoFrame(cameraFrame(text));
            QVERIFY(waitUntil([&] { return decoded.size() == frame + 1; }, kRealWorkWaitMs));
            QVERIFY(waitUntil([&] { return scanner->tasks().isIdle(); }));
            QVERIFY(scanner->processed().contains(text));
            QCOMPARE(scanner->pendingReleases(), 1);
            advance(500);
        }
        QVERIFY(scanner->processed().contains(text));
        advance(2000);
        QVERIFY(scanner->processed().isEmpty());
        QCOMPARE(scanner->pendingReleases(), 0);
    }

    // A file, the clipboard and the camera's frames reach one decoder; no camera is needed.
    void oneRoadForFilePasteAndFrames() {
        QWidget window;
        auto* scanner = new ui::QRScannerWidget(scanContext(), {}, nullptr, 80, &window);
        window.show();
        QVERIFY(!scanner->cameraActive());
        // The computer has no camera (the tests run without one): the scanner says that, not
        // that a permission is missing.
        if (QMediaDevices::videoInputs().isEmpty()) {
            auto* box = scanner->findChild<QLabel*>(QStringLiteral("cameraBoxText"));
            QVERIFY(box);
            QCOMPARE(box->text(), QStringLiteral("No camera is available on this computer."));
        }
        const QString text = QStringLiteral("https://mavunt.test/p/") + kAliceHandle;
        // Even sides: the frame's colour planes are half its size.
        const QImage full = qrPicture(text);
        const QImage code = full.copy(0, 0, full.width() & ~1, full.height() & ~1);
        QSignalSpy decoded(scanner, &ui::QRScannerWidget::decoded);
        scanner->openImageFile(picture(QStringLiteral("road"), text));
        QVERIFY(waitUntil([&] { return decoded.size() == 1; }));
        QGuiApplication::clipboard()->setImage(code);
        scanner->pasteImage();
        QVERIFY(waitUntil([&] { return decoded.size() == 2; }));
        const QVideoFrame frame = cameraFrame(text);
        QVERIFY(frame.isValid());
        scanner->videoSink()->setVideoFrame(frame);
        QVERIFY(waitUntil([&] { return decoded.size() == 3; }));
        for (const QList<QVariant>& one : decoded)
            QCOMPARE(one.first().toString(), text);
    }

    // The camera runs only while the program is active and its window not minimised: a stopped
    // scanner drops the frames that still come, and the return starts it again.
    void scannerFollowsTheProgramAndItsWindow() {
        QWidget window;
        window.resize(480, 560);
        auto* scanner = new ui::QRScannerWidget(scanContext(), {}, nullptr, 80, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
        QSignalSpy decoded(scanner, &ui::QRScannerWidget::decoded);
        QSignalSpy started(scanner, &ui::QRScannerWidget::scannerStarted);
        // Whether a frame pushed now goes to the decoder (a new frame each time: the sink passes
        // on only a frame it does not hold).
        const auto takesFrames = [&] {
            const qsizetype before = decoded.size();
            scanner->videoSink()->setVideoFrame(cameraFrame(QStringLiteral("one@x.com")));
            if (scanner->tasks().isIdle())
                return false;
            return waitUntil([&] { return decoded.size() == before + 1; });
        };
        QVERIFY(scanner->isScanning());
        QVERIFY(takesFrames());

        const struct {
            Qt::ApplicationState state;
            bool scanning;
        } states[] = {{Qt::ApplicationInactive, false},  {Qt::ApplicationActive, true},
                      {Qt::ApplicationSuspended, false}, {Qt::ApplicationHidden, false},
                      {Qt::ApplicationActive, true},     {Qt::ApplicationHidden, true}};
        for (const auto& step : states) {
            scanner->handleApplicationState(step.state);
            QCOMPARE(scanner->isScanning(), step.scanning);
            QCOMPARE(takesFrames(), step.scanning);
        }
        QCOMPARE(started.size(), 2);

        window.setWindowState(Qt::WindowMinimized);
        QVERIFY(!scanner->isScanning());
        QVERIFY(!takesFrames());
        // Back to active while minimised: still nothing to show the camera to.
        scanner->handleApplicationState(Qt::ApplicationActive);
        QVERIFY(!scanner->isScanning());
        window.setWindowState(Qt::WindowNoState);
        QVERIFY(scanner->isScanning());
        QCOMPARE(started.size(), 3);
        QVERIFY(takesFrames());
    }

    // With a camera the box offers "Settings": it opens the system's camera settings (the camera
    // is asked for again on the return); with none to open, the camera is tried again at once.
    // Without a camera there is nothing to allow.
    void cameraBoxOffersTheSettings() {
        int opened = 0;
        bool available = true;
        TestScannerDesktop desktop;
        // A camera that cannot start: the box stays.
        desktop.cameraList = [] { return QList<QCameraDevice>{QCameraDevice()}; };
        desktop.settingsPage = [&] {
            ++opened;
            return available;
        };
        ui::QrScanContext ctx = scanContext(&desktop);
        ctx.useCamera = true;
        QWidget window;
        window.resize(480, 560);
        auto* scanner = new ui::QRScannerWidget(ctx, {}, nullptr, 80, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAbstractButton* settings = scanner->settingsButton();
        QVERIFY(settings && settings->isVisible());
        QCOMPARE(settings->text(), QStringLiteral("Settings"));
        QSignalSpy started(scanner, &ui::QRScannerWidget::scannerStarted);
        QTest::mouseClick(settings, Qt::LeftButton);
        QCOMPARE(opened, 1);
        QCOMPARE(started.size(), 0);
        available = false;
        QTest::mouseClick(settings, Qt::LeftButton);
        QCOMPARE(opened, 2);
        QCOMPARE(started.size(), 1);

        QWidget plain;
        auto* withoutCamera = new ui::QRScannerWidget(scanContext(), {}, nullptr, 80, &plain);
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QVERIFY(!withoutCamera->settingsButton()->isVisible());
    }

    // Opened with a guest record whose address belongs to a registered participant of the
    // current meeting: the reduced section first, then the user's card and the full section.
    void guestPageMatchesByEmail() {
        models::JProfile::Fields p;
        p.id = kAlice;
        p.email = QStringLiteral("alice@x.com");
        const models::JMeeting current =
            m_meeting.copyWith([&](auto& f) { f.userProfiles = {models::JProfile(p)}; });
        ui::GuestProfileContext ctx;
        api::UserGrpcInterface& users = m_fx.api().api().users;
        ctx.findUsers =
            [&users](QStringList ids) -> QCoro::Task<core::Result<QList<models::JUser>>> {
            auto found = users.findOrFetchJUsers(std::move(ids));
            co_return (co_await std::move(found)).users;
        };
        ctx.currentMeeting = [current] { return std::optional<models::JMeeting>(current); };
        models::JGuestProfile::Fields g;
        g.id = QStringLiteral("g1");
        g.name = QStringLiteral("Alice as a guest");
        g.email = QStringLiteral("ALICE@x.com");
        ui::GuestProfileDetailScreen screen(ctx, {}, models::JGuestProfile(g), {}, {});
        QSignalSpy matched(&screen, &ui::GuestProfileDetailScreen::userMatchFinished);
        QCOMPARE(screen.section(), ui::GuestSection::reduced);
        QVERIFY(matched.wait(kRealWorkWaitMs));
        QVERIFY(screen.matchedUser());
        QCOMPARE(screen.matchedUser()->id(), kAlice);
        QCOMPARE(screen.section(), ui::GuestSection::full);
        QVERIFY(screen.findChild<QWidget*>(QStringLiteral("reducedProfileCard")));
    }
};

QTEST_MAIN(TestRoomParticipants)
#include "test_room_participants.moc"
