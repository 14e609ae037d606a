// The room's message lists, the bubble frame with its status line and the audio bubble, over the
// real message layer and a backend of the test program's own.
#include "message_window_test_support.h"

#include "core/clock.h"
#include "l10n/localization.h"
#include "media/file_cache.h"
#include "recording/file_audio_source.h"
#include "recording/meeting_recording_service.h"
#include "state/audio_copies.h"
#include "support/room_fakes.h"
#include "support/wait_for.h"
#include "ui/meeting/room/audio_bubble.h"
#include "ui/meeting/room/meeting_room_context.h"
#include "ui/meeting/room/message_bubble.h"
#include "ui/meeting/room/message_formats.h"
#include "ui/meeting/room/message_list_view.h"
#include "ui/meeting/room/message_status_widget.h"
#include "ui/meeting/room/room_message_lists.h"
#include "ui/meeting/room/room_message_model.h"
#include "ui/widgets/modal_overlay.h"

#include "meeting.pb.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using models::JMeetingMessage;

namespace {

// The participant who is not the user: the lists and bubbles here are built for kAlice, so a
// message from kBob counts as somebody else's.
const QString kBob = QStringLiteral("bob");
// The one key for both uses in deleteMessage(): counting the delete calls that reached the backend
// and scripting a refusal of them.
const QString kDeleteMethod = QStringLiteral("/ApiService/DeleteMeetingMessage");

// Builds the instant from wall-clock time in the local zone and only then converts it to UTC. Date
// headers follow local days, so localAt(1, 23, 59) and localAt(2, 0, 1) fall on different days in
// whatever zone the tests run.
core::Instant localAt(int day, int hour, int minute) {
    return core::Instant::fromDateTime(
               QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime))
        .toUtc();
}

// A message held only in memory, for the parts that read no database.
JMeetingMessage audio(const std::function<void(JMeetingMessage::Fields&)>& change = {}) {
    // The id is "A" unless change sets another. Tests that address the message from outside, by
    // upload progress or by the recorder's current message, use that same "A".
    return heldMessage(QStringLiteral("A"), MT_AUDIO, change);
}

// What a page opener was asked for.
struct OpenedPage {
    // Together the three fields tell which source the bubble settled on: a local path, a link, or
    // neither, when the page has only the message to go by.
    QString messageId;
    QString localFilePath;
    QString audioUrl;
};

} // namespace

// QTest carries column values in QVariant, so a type used in addColumn() and QFETCH needs its
// metatype declared at global scope, ahead of the class that uses it.
Q_DECLARE_METATYPE(mavunt::models::JMeetingMessage)
Q_DECLARE_METATYPE(QList<mavunt::models::JSpeakerTag>)
Q_DECLARE_METATYPE(mavunt::ui::BubbleKind)

class TestMessageLists : public MessageWindowTestBase {
    Q_OBJECT

    std::unique_ptr<recording::MeetingRecordingService> m_recorder;
    // Handed to the lists by address in context(), so setting it during a test changes what lists
    // that are already open show. init() puts it back to no user.
    core::Observable<std::optional<models::JUser>> m_me;
    // Filled by the surface's toasts callback. The plain toasts have a list of their own, so a
    // test also proves by which of the two ways a text was shown.
    QStringList m_toasts;
    QStringList m_plainToasts;
    // Appended to by both page openers, the one in context() and the one in bubbleEnv(). Its size
    // is the number of times a player was asked for.
    QList<OpenedPage> m_opened;
    // Set anew for each case: a case's answers do not reach the next.
    TestRoomSurface m_surface;
    // Has no callbacks of its own after init(); share() fills in prepare and savePath for its
    // case.
    TestRecordingShare m_share;

    // Wires the surface and the page opener to the members above before it builds the context, so
    // whatever the lists tell the user or open ends up in m_toasts, m_plainToasts and m_opened.
    ui::RoomListsContext context() {
        m_surface.toasts = [this](QWidget*, const QString& text) { m_toasts.append(text); };
        m_surface.plainToasts = [this](QWidget*, const QString& text) {
            m_plainToasts.append(text);
        };
        // Accepts the page by returning true and deletes it at once. The page opener has already
        // noted in m_opened what it was asked for, so the widget itself is not needed and none is
        // left behind.
        m_surface.pane = [](QWidget* page) {
            delete page;
            return true;
        };
        ui::RoomListsContext ctx{.recording = m_recorder.get(),
                                 .room = *m_rooms,
                                 .uid = m_fx.api().navigation().uid,
                                 .services = {.surface = m_surface, .share = m_share}};
        ctx.messages = &m_fx.sync();
        ctx.services.me = &m_me;
        // The meeting is ignored because there is only the fixture's one. The returned widget is
        // empty and exists only so that the pane has something to take.
        ctx.pages.audioPlayer = [this](const models::JMeeting&, const JMeetingMessage& message,
                                       const QString& localFilePath, const QString& audioUrl,
                                       QWidget* parent) {
            m_opened.append({message.id(), localFilePath, audioUrl});
            return new QWidget(parent);
        };
        return ctx;
    }

    // The lists of the fixture's meeting in a shown window, laid out.
    std::unique_ptr<ui::RoomMessageLists> openLists() {
        // Only the id is filled in; the rows come from the database, where store() writes them.
        models::JMeeting meeting(models::JMeeting::Fields{.id = m_fx.meetingId});
        auto lists = std::make_unique<ui::RoomMessageLists>(meeting, context(), m_window.get());
        // Tab 0 is Public and tab 1 is Private. Each view is given a size and laid out at once, so
        // a test can ask for visible rows and positions without first waiting for the event loop.
        for (int tab = 0; tab < 2; ++tab) {
            lists->view(tab)->setGeometry(0, 0, 420, 900);
            lists->view(tab)->show();
            lists->view(tab)->layoutNow();
        }
        return lists;
    }

    // Writes a row of the fixture's meeting and returns it as stored. The change runs after sender
    // and visibility are set, so it has the last word. Storing an id a second time changes the
    // existing row, which tabFilter() uses to move a message between the lists.
    db::RMeetingMessage store(const QString& id, const QString& type, const QString& sender,
                              const QString& visibility = QStringLiteral("EVT_SHARED"),
                              const std::function<void(db::RMeetingMessage&)>& change = {}) {
        return m_fx.storeRow(id, type, [&](db::RMeetingMessage& row) {
            row.senderId = sender;
            row.visibilityType = visibility;
            if (change)
                change(row);
        });
    }

    // The environment of a bubble built alone: the layer's service, the given engine values
    // and a page opener that records what it was asked for.
    std::shared_ptr<ui::MessageBubbleEnv>
    bubbleEnv(std::optional<ui::RecordingObservables> recording = std::nullopt) {
        // Only these two callbacks are set here, not the plain toasts. They are set again on each
        // call, so a test that wants another surface must change it after building its
        // environment.
        m_surface.toasts = [this](QWidget*, const QString& text) { m_toasts.append(text); };
        m_surface.pane = [](QWidget* page) {
            delete page;
            return true;
        };
        auto env = std::make_shared<ui::MessageBubbleEnv>(
            ui::MessageBubbleEnv{.surface = m_surface, .audio = {.share = m_share}});
        env->states.messages = &m_fx.sync();
        env->clock = &m_clock;
        // Left empty, this means there is no engine to ask, and an audio message then shows
        // neither pill nor card; dispatch() and pill() check that. Tests that need a visible
        // recording go through recordingEnv() or pass the three values themselves.
        env->states.recording = recording;
        // The same record as in context(), but this opener gets no meeting: a bubble built alone
        // knows only its message.
        env->audio.player = [this](const JMeetingMessage& message, const QString& localFilePath,
                                   const QString& audioUrl, QWidget* parent) {
            m_opened.append({message.id(), localFilePath, audioUrl});
            return new QWidget(parent);
        };
        return env;
    }

    // The names of the rows of the sheet open over the window, none when no sheet is open.
    QStringList sheetRows() {
        // Filters by object name because the delete question is an overlay of the same window too.
        // The rows keep the order in which the buttons are found, and the tests compare that order
        // as well.
        QStringList rows;
        for (ui::ModalOverlay* overlay : ui::ModalOverlay::openOverlays(m_window.get())) {
            if (overlay->objectName() != QLatin1String("messageActionsSheet"))
                continue;
            for (auto* button : overlay->findChildren<QAbstractButton*>())
                rows.append(button->objectName());
        }
        return rows;
    }

    // Null when no such overlay is open, so QTRY_VERIFY can call it again and again until a sheet
    // or dialog that opens later has appeared.
    ui::ModalOverlay* overlayNamed(const QString& name) {
        for (ui::ModalOverlay* overlay : ui::ModalOverlay::openOverlays(m_window.get())) {
            if (overlay->objectName() == name)
                return overlay;
        }
        return nullptr;
    }

    // A failed QVERIFY returns from this helper only. The test case is marked as failed, yet the
    // calling test goes on with its next line.
    void clickNamed(ui::ModalOverlay* overlay, const QString& name) {
        QVERIFY(overlay);
        auto* button = overlay->findChild<QAbstractButton*>(name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Finishes whatever a test left open, then runs the event loop once so that work queued by the
    // finishing is done while the window still exists.
    void closeOverlays() {
        for (ui::ModalOverlay* overlay : ui::ModalOverlay::openOverlays(m_window.get()))
            overlay->finish();
        QCoreApplication::processEvents();
    }

private slots:
    // Comparing with the empty string, instead of checking a flag, puts the text returned by a
    // failed start into the test output.
    void initTestCase() { QCOMPARE(startMessages(), QString()); }

    // Runs before each data row, not just each test, so the lists of toasts and opened pages start
    // empty and a test may compare them whole.
    void init() {
        QVERIFY(initMessageWindow());
        m_me.set(std::nullopt);
        m_toasts.clear();
        m_plainToasts.clear();
        m_opened.clear();
        // A fresh surface drops the callbacks of the case before. context() or bubbleEnv() fills
        // it again when the test calls them.
        m_surface = TestRoomSurface();
        m_share = TestRecordingShare();
        // The recorder works on the fixture's timers, documents directory and database. No test
        // here starts a recording: they set the recorder's observables directly and watch the
        // widgets follow.
        recording::MeetingRecordingService::Dependencies deps;
        deps.timers = m_fx.timers;
        deps.documentsDir = m_fx.media().documentsDir();
        deps.currentUserId = [] { return kAlice; };
        // A local copy for the factory lambda to capture, so that it holds the timers themselves
        // and not a pointer to this test object.
        auto timers = m_fx.timers;
        deps.audioSources = [timers]() -> std::unique_ptr<recording::AudioSource> {
            // A source that plays back given samples, so the recorder never depends on a
            // microphone of the machine running the tests.
            return std::make_unique<recording::FileAudioSource>(quietPcm(5), timers);
        };
        m_recorder =
            std::make_unique<recording::MeetingRecordingService>(m_fx.api().db(), std::move(deps));
    }

    // The order matters. Overlays are looked up through the window, so they go first; the window
    // goes before the recorder, whose observables the widgets point to; the fixture's own cleanup
    // comes last.
    void cleanup() {
        closeOverlays();
        m_window.reset();
        m_recorder.reset();
        cleanupMessageWindow();
    }

    void cleanupTestCase() { m_fx.stop(); }

    // ---- the lists

    void tabFilter_data() {
        // The two expectations are separate columns because a message can be in neither list, not
        // only in one or the other.
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("visibility");
        QTest::addColumn<bool>("inPublic");
        QTest::addColumn<bool>("inPrivate");
        QTest::newRow("own shared") << kAlice << "EVT_SHARED" << true << false;
        QTest::newRow("own private") << kAlice << "EVT_PRIVATE" << false << true;
        // A visibility that is neither shared nor private puts even the user's own message in no
        // list.
        QTest::newRow("own other value") << kAlice << "EVT_TEAM" << false << false;
        QTest::newRow("others' shared") << kBob << "EVT_SHARED" << true << false;
        // The sender matters only for private messages: one's own go to Private, somebody else's
        // are shown nowhere. Shared messages go to Public whoever sent them.
        QTest::newRow("others' private") << kBob << "EVT_PRIVATE" << false << false;
        QTest::newRow("others' other value") << kBob << "EVT_TEAM" << false << false;
    }

    // Rows written before the lists exist and rows arriving afterwards are filtered alike; a
    // change of visibility moves a message between the lists.
    void tabFilter() {
        QFETCH(QString, sender);
        QFETCH(QString, visibility);
        QFETCH(bool, inPublic);
        QFETCH(bool, inPrivate);
        // Stored ahead of openLists(), so this row has to come in with the first load, while
        // "after" can only arrive as a change.
        store(QStringLiteral("before"), QStringLiteral("MT_TEXT"), sender, visibility);
        auto lists = openLists();
        store(QStringLiteral("after"), QStringLiteral("MT_TEXT"), sender, visibility);
        // The row stored last is the one to wait for. Where it is expected in a list, its arrival
        // means the earlier row can be checked without waiting.
        QTRY_COMPARE(lists->model(0).rowOf(QStringLiteral("after")) >= 0, inPublic);
        QTRY_COMPARE(lists->model(1).rowOf(QStringLiteral("after")) >= 0, inPrivate);
        QCOMPARE(lists->model(0).rowOf(QStringLiteral("before")) >= 0, inPublic);
        QCOMPARE(lists->model(1).rowOf(QStringLiteral("before")) >= 0, inPrivate);
        // Two rows or none: both messages share sender and visibility, so they are listed
        // together, and each exactly once.
        QCOMPARE(lists->model(0).rowCount(), inPublic ? 2 : 0);
        QCOMPARE(lists->model(1).rowCount(), inPrivate ? 2 : 0);

        // The same id stored again, now as the user's own private message. Whatever the data row
        // began with, Private is the right place from here on; a row that was already there has to
        // stay.
        store(QStringLiteral("after"), QStringLiteral("MT_TEXT"), kAlice,
              QStringLiteral("EVT_PRIVATE"));
        QTRY_VERIFY(lists->model(1).rowOf(QStringLiteral("after")) >= 0);
        // rowOf() gives -1 for an id the model does not hold, which is why the checks above test
        // for 0 or more.
        QCOMPARE(lists->model(0).rowOf(QStringLiteral("after")), -1);
    }

    // The uploading item sits at index 0 of Public only while the engine uploads this meeting;
    // the spacer tops Public only for a user with a handle; an empty meeting shows nothing else.
    void extraItems() {
        auto lists = openLists();
        ui::MessageListView* pub = lists->view(0);
        ui::MessageListView* priv = lists->view(1);
        QCOMPARE(pub->itemCount(), 0);
        QCOMPARE(priv->itemCount(), 0);

        // The handle sits in the user's default profile. That is what brings the spacer, not
        // merely that a user is known.
        models::JUser me(models::JUser::Fields{
            .id = kAlice,
            .defaultProfile = models::JProfile(models::JProfile::Fields{.handle = "alice"})});
        m_me.set(me);
        // Compared without waiting: the view has to follow the observable within set() itself.
        // Rows from the database arrive later, which is why the next count uses QTRY_COMPARE.
        QCOMPARE(pub->itemCount(), 1);
        QCOMPARE(pub->itemKindAt(0), ui::MessageListView::ItemKind::spacer);
        QCOMPARE(priv->itemCount(), 0);

        store(QStringLiteral("m1"), QStringLiteral("MT_TEXT"), kAlice);
        QTRY_COMPARE(pub->itemCount(), 2);
        // The map is keyed by meeting id. The three items are then the indicator, the message m1
        // and the spacer.
        m_recorder->uploadingMeetings.set({{m_fx.meetingId, true}});
        QCOMPARE(pub->itemCount(), 3);
        // Indexes run from the bottom of the list upwards: the indicator at 0 lies lowest, the
        // newest message follows, and the spacer has the highest index.
        QCOMPARE(pub->itemKindAt(0), ui::MessageListView::ItemKind::uploading);
        QCOMPARE(pub->itemKindAt(1), ui::MessageListView::ItemKind::message);
        QCOMPARE(pub->itemKindAt(2), ui::MessageListView::ItemKind::spacer);
        QCOMPARE(priv->itemCount(), 0);
        // The item count changes at once, but the position and visibility of the items are only
        // settled by a layout.
        pub->layoutNow();
        QVERIFY(pub->uploadingItem()->isVisible());
        QVERIFY(pub->spacerItem()->isVisible());
        QCOMPARE(pub->spacerItem()->height(), ui::MessageListView::kSpacerHeight);
        // The indicator sits below the newest message.
        QVERIFY(pub->uploadingItem()->y() > pub->visibleRows().constFirst()->y());

        // Another meeting's upload replaces the entry for this one, so the indicator goes and the
        // count falls from 3 to 2.
        m_recorder->uploadingMeetings.set({{QStringLiteral("another"), true}});
        QCOMPARE(pub->itemCount(), 2);
        // Without a user the spacer goes as well, and only the message m1 is left.
        m_me.set(std::nullopt);
        QCOMPARE(pub->itemCount(), 1);
    }

    // One header per local day, above that day's oldest message; the oldest always has one.
    void dateHeaders() {
        // Two messages on each of two days. d2 at 23:59 and d3 at 00:01 are only two minutes
        // apart, so a header decided by elapsed time instead of by the calendar day would fail
        // here.
        store(QStringLiteral("d1"), QStringLiteral("MT_TEXT"), kAlice, QStringLiteral("EVT_SHARED"),
              [](db::RMeetingMessage& row) { row.createdAt = localAt(1, 9, 0); });
        store(QStringLiteral("d2"), QStringLiteral("MT_TEXT"), kAlice, QStringLiteral("EVT_SHARED"),
              [](db::RMeetingMessage& row) { row.createdAt = localAt(1, 23, 59); });
        store(QStringLiteral("d3"), QStringLiteral("MT_TEXT"), kAlice, QStringLiteral("EVT_SHARED"),
              [](db::RMeetingMessage& row) { row.createdAt = localAt(2, 0, 1); });
        store(QStringLiteral("d4"), QStringLiteral("MT_TEXT"), kAlice, QStringLiteral("EVT_SHARED"),
              [](db::RMeetingMessage& row) { row.createdAt = localAt(2, 10, 0); });
        auto lists = openLists();
        ui::MessageListView* view = lists->view(0);
        view->layoutNow();
        QStringList headers;
        // Visited from oldest to newest, so the collected texts read in the order of time although
        // the view counts its items from the bottom.
        for (const char* id : {"d1", "d2", "d3", "d4"}) {
            const ui::MessageRow* row = view->visibleRowOf(id);
            QVERIFY2(row, qPrintable(id));
            headers.append(row->headerText());
        }
        // d1 and d3 are the oldest of their days and carry the date; d2 and d4 have an empty
        // header text.
        QCOMPARE(headers, (QStringList{"Mar 1, 2026", "", "Mar 2, 2026", ""}));

        // The oldest message going away hands its header to the next one.
        QVERIFY(waitTask(m_fx.api().db().realmUtils.write([](db::WriteTxn& txn) {
            // Removed directly in the database, so the list can learn of it only by following the
            // stored rows.
            txn.removeByKey<db::RMeetingMessage>(db::PrimaryKey(QStringLiteral("d1")));
        })));
        QTRY_COMPARE(lists->model(0).rowCount(), 3);
        // The header of d2 changes although its own data did not, so the view is laid out again
        // before the text is read.
        view->layoutNow();
        QCOMPARE(view->visibleRowOf(QStringLiteral("d2"))->headerText(), "Mar 1, 2026");
    }

    // Only the rows on screen have widgets, and scrolling reuses them.
    void buildsOnlyVisibleRows() {
        // 500 messages one second apart, from 08:00:00 to 08:08:19 on one day. m0 is the oldest
        // and m499 the newest.
        QList<JMeetingMessage> all;
        for (int i = 0; i < 500; ++i) {
            all.append(audio([i](JMeetingMessage::Fields& f) {
                f.id = QStringLiteral("m%1").arg(i);
                f.type = MT_AUDIO;
                f.createdAt = localAt(3, 8, 0).addMicros(qint64(i) * 1000000);
            }));
        }
        // Fed from memory through setMessages(), so the test needs no stored rows. The model is
        // declared before the view that refers to it and is therefore destroyed after it.
        ui::RoomMessageModel model(false, kAlice, l10n::textsOf(nullptr));
        model.setMessages(all);
        ui::MessageListView view(model, recordingEnv(), kAlice);
        // The view is a local with a parent. It is destroyed at the end of the test, before
        // cleanup() deletes the window, so the window never tries to delete it.
        view.setParent(m_window.get());
        view.setGeometry(0, 0, 420, 900);
        view.show();
        view.layoutNow();
        const int built = view.builtRowCount();
        // A loose bound: the exact number depends on how tall a row comes out in a view 900 pixels
        // high, but it must stay far below the 500 messages.
        QVERIFY(built > 0 && built < 40);
        // The model asked its source only for the rows around the ones shown.
        QVERIFY(model.heldRowCount() <= 2 * ui::RoomMessageModel::kSliceSize);
        // The view opens at its bottom, with the newest message on screen and the oldest far
        // outside.
        QVERIFY(view.visibleRowOf(QStringLiteral("m499")));
        QVERIFY(!view.visibleRowOf(QStringLiteral("m0")));
        // A positive distance moves towards older messages. 200 steps of 300 make 60000 pixels,
        // which is 120 for each of the 500 rows, and that has to be enough to bring m0 into view.
        for (int i = 0; i < 200; ++i)
            view.scrollBy(300);
        QVERIFY(view.visibleRowOf(QStringLiteral("m0")));
        QVERIFY(!view.visibleRowOf(QStringLiteral("m499")));
        // After passing all 500 messages the number of built rows may exceed the first count by no
        // more than four; a view that built new widgets while scrolling would have gone far beyond
        // that.
        QVERIFY(view.builtRowCount() <= built + 4);
        view.scrollToBottom();
        QVERIFY(view.isAtBottom());
        QVERIFY(view.visibleRowOf(QStringLiteral("m499")));
    }

    // ---- the frame

    void dispatch_data() {
        QTest::addColumn<QString>("sender");
        // The message type travels as an int because no metatype is declared for it here;
        // dispatch() casts it back.
        QTest::addColumn<int>("type");
        QTest::addColumn<ui::BubbleKind>("kind");
        // The sender is looked at before the type: a message from "system" gets the system bubble
        // even when its type is audio.
        QTest::newRow("system text") << "system" << int(MT_TEXT) << ui::BubbleKind::system;
        QTest::newRow("system audio") << "system" << int(MT_AUDIO) << ui::BubbleKind::system;
        QTest::newRow("text") << "bob" << int(MT_TEXT) << ui::BubbleKind::text;
        QTest::newRow("audio") << "bob" << int(MT_AUDIO) << ui::BubbleKind::audio;
        QTest::newRow("summary") << "bob" << int(MT_SUMMARY) << ui::BubbleKind::summary;
        QTest::newRow("image") << "bob" << int(MT_IMAGE) << ui::BubbleKind::image;
        QTest::newRow("follow-up") << "bob" << int(MT_EMAIL_FOLLOWUP) << ui::BubbleKind::followUp;
        QTest::newRow("guest") << "bob" << int(MT_GUEST_PROFILE) << ui::BubbleKind::guestProfile;
        // Types without a bubble map to none, the same as an unspecified type.
        QTest::newRow("video") << "bob" << int(MT_VIDEO) << ui::BubbleKind::none;
        QTest::newRow("document") << "bob" << int(MT_DOCUMENT) << ui::BubbleKind::none;
        QTest::newRow("unspecified") << "bob" << int(MT_UNSPECIFIED) << ui::BubbleKind::none;
    }

    // The kind picks the bubble the room was given for it; kinds without one, and types without
    // a bubble at all, take no space.
    void dispatch() {
        QFETCH(QString, sender);
        QFETCH(int, type);
        QFETCH(ui::BubbleKind, kind);
        const JMeetingMessage message = audio([&](JMeetingMessage::Fields& f) {
            f.senderId = sender;
            f.type = EMeetingMessageType(type);
        });
        // The choice is checked as a plain function first and then once more through a frame,
        // which has to arrive at the same kind.
        QCOMPARE(ui::bubbleKindFor(message), kind);

        auto env = bubbleEnv(ui::RecordingObservables{
            &m_recorder->currentMessageId, &m_recorder->isPaused, &m_recorder->elapsedSeconds});
        QList<ui::BubbleKind> built;
        for (int k = 0; k < ui::kBubbleKindCount; ++k) {
            // The frame builds the audio bubble itself from the recording values in the
            // environment, so no builder is put in for it.
            if (ui::BubbleKind(k) == ui::BubbleKind::audio)
                continue;
            // The builder notes the kind it was called for. k is captured by value because the
            // loop variable is gone by the time the frame calls the builder.
            env->content[size_t(k)] = [&built, k](const JMeetingMessage&, const QString&,
                                                  const ui::MessageBubbleEnv&, QWidget* parent) {
                built.append(ui::BubbleKind(k));
                auto* bubble = new QWidget(parent);
                // A fixed height makes the frame's height positive, which tells a built bubble
                // from a kind that takes no space.
                bubble->setFixedHeight(30);
                return bubble;
            };
        }
        ui::MessageBubbleWithTimestamp frame(env, kAlice);
        frame.setMessage(message);
        QCOMPARE(frame.kind(), kind);
        if (kind == ui::BubbleKind::none) {
            QVERIFY(!frame.bubble());
            // Both ways of asking for the size must give nothing, or an unsupported message would
            // leave a gap in the list.
            QCOMPARE(frame.sizeHint(), QSize(0, 0));
            QCOMPARE(frame.heightForWidth(400), 0);
        } else {
            QVERIFY(frame.bubble());
            QVERIFY(frame.heightForWidth(400) > 0);
            // Exactly one entry: setting the message calls the one matching builder once and no
            // other.
            if (kind != ui::BubbleKind::audio)
                QCOMPARE(built, QList<ui::BubbleKind>{kind});
        }

        // Until the other bubbles are plugged in their kinds take no space either, nor does a
        // recording without the engine to tell a pill from a card.
        ui::MessageBubbleWithTimestamp bare(bubbleEnv(), kAlice);
        bare.setMessage(message);
        QCOMPARE(bare.heightForWidth(400), 0);
    }

    void clock_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("clock");
        QTest::newRow("own sending") << kAlice << "sending" << true;
        QTest::newRow("own sent") << kAlice << "sent" << false;
        QTest::newRow("own failed") << kAlice << "failed" << false;
        // Uploading is not sending. The status line has its own text for it, and the clock stays
        // away.
        QTest::newRow("own uploading") << kAlice << "uploading" << false;
        QTest::newRow("others' sending") << kBob << "sending" << false;
    }

    // The clock reads the stored state: only the user's own messages being sent show it.
    void clock() {
        QFETCH(QString, sender);
        QFETCH(QString, state);
        QFETCH(bool, clock);
        // The state is written to the database and read back through fromRealm(), so the test
        // covers the way from the stored value to the frame and not just a field set in memory.
        const db::RMeetingMessage row =
            store(QStringLiteral("c"), QStringLiteral("MT_AUDIO"), sender,
                  QStringLiteral("EVT_SHARED"), [&](db::RMeetingMessage& r) { r.state = state; });
        // The recording values are needed here because an audio message takes no space without
        // them.
        ui::MessageBubbleWithTimestamp frame(
            bubbleEnv(ui::RecordingObservables{&m_recorder->currentMessageId, &m_recorder->isPaused,
                                               &m_recorder->elapsedSeconds}),
            kAlice);
        frame.setMessage(JMeetingMessage::fromRealm(row));
        QCOMPARE(frame.showsClock(), clock);
    }

    // ---- the status line

    void statusLine_data() {
        QTest::addColumn<JMeetingMessage>("message");
        // The message's age at the moment of looking; statusLine() sets the clock to the creation
        // time plus this.
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<int>("progress"); // -1: no value
        QTest::addColumn<bool>("service");
        QTest::addColumn<QString>("shown"); // "retry:" + text for the retry element
        // Makes a recording with the given status and then applies the second change, which may
        // add paths or turn it into another type of message. An empty function leaves it as it is.
        const auto with = [](QString status, std::function<void(JMeetingMessage::Fields&)> more) {
            return audio([&](JMeetingMessage::Fields& f) {
                f.status = status;
                if (more)
                    more(f);
            });
        };
        const auto pcm = [](JMeetingMessage::Fields& f) { f.pcmPath = QStringLiteral("/a.pcm"); };
        // A storage path marks the recording as uploaded. It changes the text while processing and
        // takes away the grace minute after a failure.
        const auto stored = [](JMeetingMessage::Fields& f) {
            f.storagePath = QStringLiteral("gs://b/a.ogg");
        };
        const auto text = [](JMeetingMessage::Fields& f) { f.type = MT_TEXT; };
        const auto image = [](JMeetingMessage::Fields& f) { f.type = MT_IMAGE; };
        QTest::newRow("processing")
            << with("processing", {}) << 0 << -1 << true << "Generating audio...";
        QTest::newRow("processing, uploaded")
            << with("processing", stored) << 0 << -1 << true << "Processing";
        // A failed recording that was not uploaded still reads as being generated during its first
        // minute. The bound is exact: at 59 seconds the old text stands, at 60 the retry element
        // takes over.
        QTest::newRow("failed at 59 s")
            << with("failed", {}) << 59 << -1 << true << "Generating audio...";
        QTest::newRow("failed at 60 s") << with("failed", {}) << 60 << -1 << true << "retry:Failed";
        // With the file already uploaded there is no grace: one second after creation the failure
        // is shown.
        QTest::newRow("failed, uploaded")
            << with("failed", stored) << 1 << -1 << true << "retry:Failed";
        // A PCM file on disk does not alter the minute: at 30 seconds the text is still the
        // waiting one, at 61 it is the failure.
        QTest::newRow("failed with pcm at 30 s")
            << with("failed", pcm) << 30 << -1 << true << "Generating audio...";
        QTest::newRow("failed with pcm at 61 s")
            << with("failed", pcm) << 61 << -1 << true << "retry:Failed";
        // The grace minute belongs to recordings only; a failed text or image offers the retry at
        // once.
        QTest::newRow("failed text") << with("failed", text) << 1 << -1 << true << "retry:Failed";
        QTest::newRow("failed image") << with("failed", image) << 1 << -1 << true << "retry:Failed";
        // Expected without the "retry:" prefix: the user is told the reason but gets no retry
        // element.
        QTest::newRow("unauthorized") << with("unauthorized", {}) << 1 << -1 << true
                                      << "Not sent: the meeting is gone or you are no longer in it";
        // A pending message looks just like a sent one, with its time alone.
        QTest::newRow("pending") << with("pending", {}) << 1 << -1 << true << "time";
        QTest::newRow("sent") << with("sent", {}) << 1 << -1 << true << "time";
        QTest::newRow("sending") << with("sending", {}) << 1 << -1 << true << "Sending";
        // No value and a value of 0 read the same, without a percentage. Numbers appear only above
        // 0, and 100 is still shown as a number.
        QTest::newRow("uploading, no value")
            << with("uploading", {}) << 1 << -1 << true << "Uploading";
        QTest::newRow("uploading 0") << with("uploading", {}) << 1 << 0 << true << "Uploading";
        QTest::newRow("uploading 40")
            << with("uploading", {}) << 1 << 40 << true << "Uploading 40%";
        QTest::newRow("uploading 100")
            << with("uploading", {}) << 1 << 100 << true << "Uploading 100%";
        // Progress is set to 40 in the layer all the same, but an environment without the service
        // cannot read it, so the plain text has to do.
        QTest::newRow("uploading, no service")
            << with("uploading", {}) << 1 << 40 << false << "Uploading";
    }

    void statusLine() {
        QFETCH(JMeetingMessage, message);
        QFETCH(int, ageSeconds);
        QFETCH(int, progress);
        QFETCH(bool, service);
        QFETCH(QString, shown);
        // Instants count in microseconds, hence the factor of a million for the age in seconds.
        const qint64 now = message.createdAt().micros() + qint64(ageSeconds) * 1000000;
        // The lambda copies now, so time stands still for the whole case and the 59 and 60 second
        // rows cannot drift across their bound.
        const core::FunctionClock::Use time(m_clock, [now] { return now; });
        // With -1 nothing is set. That is the difference between having no value and having a
        // value of 0.
        if (progress >= 0)
            m_fx.sync().uploadProgress.set({{message.id(), progress}});
        auto env = bubbleEnv();
        if (!service)
            env->states.messages = nullptr;
        ui::MessageStatusWidget status(env);
        status.setMessage(message);
        // The kind of the line is folded into the text as a prefix, so one expected string covers
        // both what is written and whether it can be tapped.
        QString got = status.line().text;
        if (status.line().kind == ui::StatusLine::Kind::retry)
            got.prepend(QStringLiteral("retry:"));
        if (shown == QLatin1String("time")) {
            // The expected time is worked out from the creation time in the local zone, so the
            // check holds in every time zone.
            QCOMPARE(got, QDateTime::fromMSecsSinceEpoch(message.createdAt().millis())
                              .toLocalTime()
                              .toString(QStringLiteral("HH:mm")));
        } else {
            QCOMPARE(got, shown);
        }
    }

    // Time alone ends a failed recording's grace minute and a card's progress line: nothing
    // else would change them on screen.
    void timeWindowsEndOnScreen() {
        const JMeetingMessage failed = audio([](JMeetingMessage::Fields& f) {
            f.status = QStringLiteral("failed");
            f.pcmPath = QStringLiteral("/a.pcm");
        });
        // 59 seconds after creation, one short of the minute in which a failed recording is still
        // shown as being generated.
        qint64 now = failed.createdAt().micros() + 59 * 1000000LL;
        // Captured by reference, unlike in statusLine(): raising now further down moves the clock
        // for the widgets that already exist.
        const core::FunctionClock::Use time(m_clock, [&now] { return now; });
        auto env = recordingEnv();
        // The widgets get the fixture's timers, which the test moves on by hand, so no real second
        // has to pass.
        env->timers = m_fx.timers;
        ui::MessageStatusWidget status(env);
        status.setMessage(failed);
        // Created 179 seconds before now, one short of the three minutes for which a card says it
        // is transcribing. A single second then ends both windows, 59 becoming 60 and 179 becoming
        // 180.
        ui::AudioBubble card(audio([&](JMeetingMessage::Fields& f) {
                                 f.createdAt = core::Instant::fromMicros(now - 179 * 1000000LL);
                             }),
                             kAlice, env);
        QCOMPARE(status.line().text, QStringLiteral("Generating audio..."));
        QCOMPARE(card.progressText(), QStringLiteral("Transcribing..."));
        // The clock moves first and the timers second. A widget woken by its timer reads the clock
        // again; in the other order it would still see 59 and 179 seconds and change nothing. The
        // clock counts microseconds, the timers milliseconds.
        now += 1000000;
        m_fx.timers->advance(1000);
        QCOMPARE(status.line(), (ui::StatusLine{ui::StatusLine::Kind::retry, "Failed"}));
        QCOMPARE(card.progressText(), QString());
    }

    // The uploading text follows the layer's progress while it is shown.
    void statusFollowsUploadProgress() {
        ui::MessageStatusWidget status(bubbleEnv());
        status.setMessage(audio([](JMeetingMessage::Fields& f) { f.status = "uploading"; }));
        QCOMPARE(status.line().text, QStringLiteral("Uploading"));
        // Keyed by the id of the message that audio() makes. The text is compared right after
        // set(), so the widget has to follow the value without any event loop turn.
        m_fx.sync().uploadProgress.set({{QStringLiteral("A"), 70}});
        QCOMPARE(status.line().text, QStringLiteral("Uploading 70%"));
    }

    // A failed note retried from its line is delivered once, however often the line is tapped
    // while the retry runs (the second tap comes before the backend has answered).
    void statusRetry() {
        // A stored row and not one held in memory, because the retry has to find the message in
        // the database and leave it there as sent.
        const db::RMeetingMessage row =
            store(QStringLiteral("n"), QStringLiteral("MT_TEXT"), kAlice,
                  QStringLiteral("EVT_SHARED"), [](db::RMeetingMessage& r) {
                      r.state = QStringLiteral("failed");
                      r.text = QStringLiteral("note");
                  });
        // Given the shown window as its parent, so that the retry element is really visible and
        // can be clicked.
        ui::MessageStatusWidget status(bubbleEnv(), m_window.get());
        status.setMessage(JMeetingMessage::fromRealm(row));
        status.show();
        auto* element = status.findChild<QAbstractButton*>(QStringLiteral("statusRetry"));
        QVERIFY(element && element->isVisible());
        QTest::mouseClick(element, Qt::LeftButton);
        // The retry must count as running before the click returns; otherwise a quick second tap
        // could slip in.
        QVERIFY(status.isRetrying());
        QVERIFY(!element->isEnabled());
        // Two more attempts in two ways: a click on the disabled button, and a direct call that
        // passes the button by and so meets the guard in retry() itself.
        QTest::mouseClick(element, Qt::LeftButton);
        status.retry();
        // The long limit leaves room for the trip to the backend and back. The ordinary case ends
        // as soon as the retry does.
        QTRY_VERIFY_WITH_TIMEOUT(!status.isRetrying(), 30000);
        QCOMPARE(m_toasts, QStringList{QStringLiteral("Success")});
        // One toast, one call and the stored state together show that all three attempts ended in
        // a single delivery.
        QCOMPARE(m_fx.row(QStringLiteral("n"))->state, QStringLiteral("sent"));
        QCOMPARE(m_fx.calls(kSendMethod), 1);
    }

    // ---- the long-press sheet

    void actionsSheet_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("rows");
        // For a failed recording the sheet offers only delete. Its retry belongs to the status
        // line, as the rows of statusLine_data() show.
        QTest::newRow("own failed audio") << kAlice << "MT_AUDIO"
                                          << "failed" << QStringList{"sheetDelete"};
        QTest::newRow("own sending audio") << kAlice << "MT_AUDIO"
                                           << "sending" << QStringList{"sheetRetry", "sheetDelete"};
        QTest::newRow("own sent audio") << kAlice << "MT_AUDIO"
                                        << "sent" << QStringList{"sheetRetry", "sheetDelete"};
        // An empty list stands for no sheet at all: neither other people's recordings nor one's
        // own texts have one.
        QTest::newRow("others' audio") << kBob << "MT_AUDIO"
                                       << "sent" << QStringList{};
        QTest::newRow("own text") << kAlice << "MT_TEXT"
                                  << "sent" << QStringList{};
    }

    // A right click on the row asks for the sheet; only the user's own recordings have one.
    void actionsSheet() {
        QFETCH(QString, sender);
        QFETCH(QString, type);
        QFETCH(QString, state);
        QFETCH(QStringList, rows);
        store(QStringLiteral("s"), type, sender, QStringLiteral("EVT_SHARED"),
              [&](db::RMeetingMessage& r) {
                  r.state = state;
                  r.text = QStringLiteral("hello");
                  r.durationSeconds = 30;
              });
        auto lists = openLists();
        QTRY_VERIFY(lists->view(0)->visibleRowOf(QStringLiteral("s")) ||
                    (lists->view(0)->layoutNow(), false));
        ui::MessageRow* row = lists->view(0)->visibleRowOf(QStringLiteral("s"));
        // The event is built by hand and sent to the row directly, with the same point given once
        // in the row's coordinates and once in the screen's.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                row->mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(row, &event);
        // Lets anything the handler queued run first, so an empty result means that no sheet is
        // coming, not that it is still on its way.
        QCoreApplication::processEvents();
        QCOMPARE(sheetRows(), rows);
    }

    // Holding the press on one's own recording opens the sheet, a plain tap does not; the
    // release after the hold is no tap on the card.
    void longPress() {
        store(QStringLiteral("lp"), QStringLiteral("MT_AUDIO"), kAlice);
        auto lists = openLists();
        // Lays the view out on each try, since a row that has reached the model gets its widget
        // only with a layout.
        QTRY_VERIFY((lists->view(0)->layoutNow(), lists->view(0)->visibleRowOf("lp")));
        QWidget* card = lists->view(0)->visibleRowOf("lp")->findChild<QWidget*>("audioCard");
        QVERIFY(card && card->isVisible());
        // The plain tap comes first and opens the player once; the count of 1 is what the last
        // check compares with.
        QTest::mouseClick(card, Qt::LeftButton);
        QTRY_COMPARE(m_opened.size(), 1);
        // Waits beyond the long-press time, so a press timer left running after the quick release
        // would show itself by opening the sheet.
        QTest::qWait(ui::MessageRow::kLongPressMs + 200);
        QVERIFY(sheetRows().isEmpty());
        // Pressed and not released: the sheet has to open while the button is still held down.
        QTest::mousePress(card, Qt::LeftButton);
        QTRY_COMPARE(sheetRows(), (QStringList{"sheetRetry", "sheetDelete"}));
        QTest::mouseRelease(card, Qt::LeftButton);
        QCoreApplication::processEvents();
        // Still the one page from the plain tap. A release taken for a click would have made it
        // two.
        QCOMPARE(m_opened.size(), 1);
    }

    void deleteMessage_data() {
        // The same steps are run for both rows; only the backend's answer differs.
        QTest::addColumn<bool>("refused");
        QTest::newRow("deleted") << false;
        QTest::newRow("refused") << true;
    }

    // Delete asks first, then deletes on the backend; a refusal leaves the row where it was.
    void deleteMessage() {
        QFETCH(bool, refused);
        // An id of its own per row: a deleted message's id is nobody's any more.
        const QString id = QStringLiteral("del-") + QLatin1String(QTest::currentDataTag());
        // Created on the backend as well as stored locally under the same id, so the delete has
        // something to delete on both sides.
        const JMeetingMessage message({.id = id,
                                       .meetingId = m_fx.meetingId,
                                       .senderId = kAlice,
                                       .type = MT_AUDIO,
                                       .createdAt = core::Instant::nowUtc()});
        QVERIFY(waitTask(m_fx.api().api().meetings.sendMeetingMessage(message)).first);
        store(id, QStringLiteral("MT_AUDIO"), kAlice);
        // Set only after the message has been sent, and for the delete method alone, so the
        // preparation above is not touched by it.
        if (refused)
            QVERIFY(m_fx.control().scriptStatus(kDeleteMethod, 7, QStringLiteral("no")).ok());
        (void)m_fx.control().clearJournal();
        auto lists = openLists();
        QTRY_COMPARE(lists->model(0).rowCount(), 1);

        lists->showDeleteMessageBottomSheet(lists->model(0).messageAt(0));
        QTRY_VERIFY(overlayNamed(QStringLiteral("messageActionsSheet")));
        clickNamed(overlayNamed(QStringLiteral("messageActionsSheet")),
                   QStringLiteral("sheetDelete"));
        QTRY_VERIFY(overlayNamed(QStringLiteral("deleteMessageDialog")));
        // Choosing delete in the sheet only raises the question. Nothing may reach the backend
        // before it is answered.
        QCOMPARE(m_fx.calls(kDeleteMethod), 0);
        // The second button confirms; the first one, used in deleteCancelled(), cancels.
        clickNamed(overlayNamed(QStringLiteral("deleteMessageDialog")),
                   QStringLiteral("dialogButton2"));
        // Both outcomes end in a toast, so the first toast is the sign that the attempt is over
        // and the results can be checked.
        QTRY_VERIFY_WITH_TIMEOUT(!m_toasts.isEmpty(), 30000);
        QCOMPARE(m_fx.calls(kDeleteMethod), 1);
        if (refused) {
            QCOMPARE(m_toasts, QStringList{QStringLiteral("Failed to delete message")});
            // The row has to survive both in the database and in the list: the local copy goes
            // only when the backend has agreed.
            QVERIFY(m_fx.row(id));
            QCOMPARE(lists->model(0).rowCount(), 1);
        } else {
            QCOMPARE(m_toasts, QStringList{QStringLiteral("Message deleted")});
            // The list follows the database with a delay, so it is waited for.
            QTRY_COMPARE(lists->model(0).rowCount(), 0);
            QVERIFY(!m_fx.row(id));
        }
    }

    // Cancel in the question deletes nothing.
    void deleteCancelled() {
        store(QStringLiteral("keep"), QStringLiteral("MT_AUDIO"), kAlice);
        auto lists = openLists();
        QTRY_COMPARE(lists->model(0).rowCount(), 1);
        lists->showDeleteMessageBottomSheet(lists->model(0).messageAt(0));
        QTRY_VERIFY(overlayNamed(QStringLiteral("messageActionsSheet")));
        clickNamed(overlayNamed(QStringLiteral("messageActionsSheet")),
                   QStringLiteral("sheetDelete"));
        QTRY_VERIFY(overlayNamed(QStringLiteral("deleteMessageDialog")));
        clickNamed(overlayNamed(QStringLiteral("deleteMessageDialog")),
                   QStringLiteral("dialogButton1"));
        // A cancelled delete shows no toast to wait for. Waiting until the lists have no task
        // running makes the checks below mean that nothing happened, not that nothing has happened
        // yet.
        QTRY_VERIFY(lists->tasks().isIdle());
        QCOMPARE(m_fx.calls(kDeleteMethod), 0);
        QVERIFY(m_toasts.isEmpty());
        QVERIFY(m_fx.row(QStringLiteral("keep")));
    }

    // Retry of a recording already sent with its file says so and sends nothing again.
    void sheetRetryOfSentAudio() {
        // The recording has both its file on disk and a storage path, which together make it one
        // that needs no second upload.
        const QString ogg = m_fx.audioPath(QStringLiteral("sent.ogg"));
        QVERIFY(writeFile(ogg, QByteArray(2000, 'o')));
        store(QStringLiteral("sent"), QStringLiteral("MT_AUDIO"), kAlice,
              QStringLiteral("EVT_SHARED"), [&](db::RMeetingMessage& r) {
                  r.filePath = ogg;
                  r.storagePath = QStringLiteral("gs://bucket/prod/meeting/x/sent.ogg");
              });
        auto lists = openLists();
        QTRY_COMPARE(lists->model(0).rowCount(), 1);
        lists->showDeleteMessageBottomSheet(lists->model(0).messageAt(0));
        QTRY_VERIFY(overlayNamed(QStringLiteral("messageActionsSheet")));
        clickNamed(overlayNamed(QStringLiteral("messageActionsSheet")),
                   QStringLiteral("sheetRetry"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_plainToasts.isEmpty(), 30000);
        // This text comes as a plain toast, while the results of a delete and of a retry from the
        // status line arrive in m_toasts.
        QCOMPARE(m_plainToasts, QStringList{QStringLiteral("Message retry sent")});
        // Neither the message nor its file may go out again, so both methods are counted.
        QCOMPARE(m_fx.calls(kSendMethod), 0);
        QCOMPARE(m_fx.calls(kUploadMethod), 0);
    }

    // ---- the audio bubble

    void formats_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<int>("column");
        QTest::newRow("0 s") << qint64(0) << "00:00" << 52;
        QTest::newRow("65 s") << qint64(65) << "01:05" << 52;
        // Minutes are not turned into hours: 5999 seconds is 99 times 60 plus 59. One second more
        // needs a third digit, and the column widens from 52 to 64 so that the text still fits.
        QTest::newRow("5999 s") << qint64(5999) << "99:59" << 52;
        QTest::newRow("6000 s") << qint64(6000) << "100:00" << 64;
    }

    void formats() {
        QFETCH(qint64, seconds);
        QFETCH(QString, duration);
        QFETCH(int, column);
        QCOMPARE(ui::formatDuration(seconds), duration);
        // The same value again through a bubble, which must show the formatted text and choose its
        // column width to suit it.
        ui::AudioBubble bubble(
            audio([&](JMeetingMessage::Fields& f) { f.durationSeconds = seconds; }), kAlice,
            recordingEnv());
        QCOMPARE(bubble.durationText(), duration);
        QCOMPARE(bubble.durationColumnWidth(), column);
    }

    void sizes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "";
        // Units change at powers of 1024: 1023 is still in bytes without a decimal, while 1536 is
        // one and a half times 1024 and gives 1.5 KB.
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("2^20") << (qint64(1) << 20) << "1.0 MB";
        QTest::newRow("2^30") << (qint64(1) << 30) << "1.0 GB";
    }

    // A size of 0 shows no size line at all.
    void sizes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        ui::AudioBubble bubble(audio([&](JMeetingMessage::Fields& f) { f.fileSize = bytes; }),
                               kAlice, recordingEnv());
        QCOMPARE(bubble.sizeText(), text);
        // The formatter is compared only for sizes above 0, because the empty text for 0 is what
        // the bubble shows, not a size in any unit.
        if (bytes > 0)
            QCOMPARE(ui::formatFileSize(bytes), text);
    }

    // The pill stays while the engine names this message, also while it finalises, and turns
    // into the card once the engine lets go of it.
    void pill() {
        // Set before the bubble is built, so it has to start as a pill and not merely turn into
        // one. "A" is the id that audio() gives its message.
        m_recorder->currentMessageId.set(QStringLiteral("A"));
        m_recorder->isRecording.set(true);
        // 125 seconds are 2 minutes and 5 seconds, so the pill reads 02:05.
        m_recorder->elapsedSeconds.set(125);
        ui::AudioBubble bubble(audio(), kAlice, recordingEnv());
        QVERIFY(bubble.showsPill());
        QCOMPARE(bubble.pillText(), QStringLiteral("02:05"));
        m_recorder->isPaused.set(true);
        QCOMPARE(bubble.pillText(), QStringLiteral("Paused • 02:05"));
        m_recorder->isPaused.set(false);
        m_recorder->isRecording.set(false); // finalising: the id is still set
        // Time still moves the pill on after recording has ended. The environment carries only the
        // current id, the pause and the seconds, so the pill cannot depend on isRecording.
        m_recorder->elapsedSeconds.set(126);
        QVERIFY(bubble.showsPill());
        QCOMPARE(bubble.pillText(), QStringLiteral("02:06"));
        // Clearing the id ends the pill at once. The card then shows the message's own duration,
        // 00:00, and not the 126 seconds the engine counted.
        m_recorder->currentMessageId.set(std::nullopt);
        QVERIFY(!bubble.showsPill());
        QCOMPARE(bubble.durationText(), QStringLiteral("00:00"));

        ui::AudioBubble other(audio([](JMeetingMessage::Fields& f) { f.id = "B"; }), kAlice,
                              recordingEnv());
        // The engine names a message again, but a different one, so the bubble of "B" has to
        // remain a card.
        m_recorder->currentMessageId.set(QStringLiteral("A"));
        QVERIFY(!other.showsPill());

        // Without the engine a recording cannot be told from a card: nothing shows.
        ui::AudioBubble bare(audio(), kAlice, bubbleEnv());
        QVERIFY(!bare.showsPill());
        QVERIFY(bare.cardTitle().isEmpty());
    }

    void titleAndProgress_data() {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<QString>("transcriptUrl");
        QTest::addColumn<QString>("transcriptPath");
        QTest::addColumn<QString>("processedPath");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("progress");
        // Age, transcript URL, transcript path, processed path; the title and the progress.
        const auto row = [](const char* name, int age, const char* url, const char* path,
                            const char* processed, const char* title, const char* progress) {
            QTest::newRow(name) << age << QString::fromUtf8(url) << QString::fromUtf8(path)
                                << QString::fromUtf8(processed) << QString::fromUtf8(title)
                                << QString::fromUtf8(progress);
        };
        row("fresh", 0, "", "", "", "View live transcript", "Transcribing...");
        // The transcribing line lasts for the first three minutes: it is still there at 179
        // seconds and gone at 180, while the title stays the same.
        row("2:59", 179, "", "", "", "View live transcript", "Transcribing...");
        row("3:00", 180, "", "", "", "View live transcript", "");
        // A transcript link alone changes the title but does not end the progress line; that takes
        // a storage path or the three minutes.
        row("url only", 10, "http://127.0.0.1/t.json", "", "", "View full script",
            "Transcribing...");
        // With a transcript stored but no processed one yet, the second stage is shown. Once both
        // paths exist, as in the row below, the line is empty.
        row("post-processing", 10, "", "t.json", "", "View full script", "Post-processing...");
        row("done", 10, "", "t.json", "p.json", "View full script", "");
    }

    void titleAndProgress() {
        QFETCH(int, ageSeconds);
        QFETCH(QString, transcriptUrl);
        QFETCH(QString, transcriptPath);
        QFETCH(QString, processedPath);
        QFETCH(QString, title);
        QFETCH(QString, progress);
        const JMeetingMessage message = audio([&](JMeetingMessage::Fields& f) {
            f.transcriptDownloadUrl = transcriptUrl;
            f.transcriptStoragePath = transcriptPath;
            f.processedTranscriptStoragePath = processedPath;
        });
        // Fixes the clock at the message's creation time plus the age in microseconds, so the
        // three-minute bound is tested to the second.
        const qint64 now = message.createdAt().micros() + qint64(ageSeconds) * 1000000;
        const core::FunctionClock::Use time(m_clock, [now] { return now; });
        ui::AudioBubble bubble(message, kAlice, recordingEnv());
        QCOMPARE(bubble.cardTitle(), title);
        QCOMPARE(bubble.progressText(), progress);
    }

    void chips_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("transcriptPath");
        QTest::addColumn<QList<models::JSpeakerTag>>("tags");
        QTest::addColumn<QStringList>("chips");
        // The first speaker has index 0 and no name, so the chip falls back to the number, counted
        // from 1: "Speaker 1". The second has a name, and the chip shows it.
        const QList<models::JSpeakerTag> tags{{0, QString(), QString()},
                                              {1, QStringLiteral("Dana"), QString()}};
        // The tags and the transcript are there, yet somebody else's card shows no chips.
        QTest::newRow("others' card") << kBob << "t.json" << tags << QStringList{};
        QTest::newRow("no transcript, no tags")
            << kAlice << "" << QList<models::JSpeakerTag>{} << QStringList{};
        // A transcript without any tags gives one chip inviting the user to name the speakers.
        // Without a transcript, as in the row before, there is nothing to name and no chip.
        QTest::newRow("transcript without tags")
            << kAlice << "t.json" << QList<models::JSpeakerTag>{} << QStringList{"Set speakers"};
        QTest::newRow("tags") << kAlice << "t.json" << tags << QStringList{"Speaker 1", "Dana"};
    }

    // Speakers count from 1 as everywhere else; a tap on a chip opens the player like the card.
    void chips() {
        QFETCH(QString, sender);
        QFETCH(QString, transcriptPath);
        QFETCH(QList<models::JSpeakerTag>, tags);
        QFETCH(QStringList, chips);
        ui::AudioBubble bubble(audio([&](JMeetingMessage::Fields& f) {
                                   f.senderId = sender;
                                   f.transcriptStoragePath = transcriptPath;
                                   f.speakerTags = tags;
                               }),
                               kAlice, recordingEnv());
        QCOMPARE(bubble.chipTexts(), chips);
        if (!chips.isEmpty()) {
            auto* chip = bubble.findChild<QAbstractButton*>(QStringLiteral("speakerChip"));
            QVERIFY(chip);
            // The signal is emitted directly because the bubble is never shown in this test, so
            // there is no visible button to click.
            emit chip->clicked();
            QTRY_COMPARE(m_opened.size(), 1);
        }
    }

    void openPlayer_data() {
        // The words in angle brackets are filled in by openPlayer(), as the real paths and links
        // are known only when the test runs.
        QTest::addColumn<QString>("filePath");    // "<file>": an existing file
        QTest::addColumn<QString>("downloadUrl"); // "<served>", "<missing>": on the backend
        QTest::addColumn<QString>("local");       // "<file>", "<cached>" or ""
        QTest::addColumn<QString>("link");        // "<served>", "<missing>" or ""
        // An existing file wins: the link would work too, but the page is given no link.
        QTest::newRow("existing file") << "<file>"
                                       << "<served>"
                                       << "<file>"
                                       << "";
        // The path is set but no file is there, so the link is tried. It cannot be fetched into
        // the cache, and the page gets the link itself.
        QTest::newRow("vanished file") << "/nowhere/x.ogg"
                                       << "<missing>"
                                       << ""
                                       << "<missing>";
        // The spaces around the link must be dropped: the cached file is looked for under the link
        // without them.
        QTest::newRow("link with spaces") << ""
                                          << " <served> "
                                          << "<cached>"
                                          << "";
        QTest::newRow("failing cache") << ""
                                       << "<missing>"
                                       << ""
                                       << "<missing>";
        QTest::newRow("storage path") << ""
                                      << "gs://bucket/a.ogg"
                                      << ""
                                      << "";
        // A plain http link to a host that is not in the configured list is neither fetched nor
        // passed on.
        QTest::newRow("http elsewhere") << ""
                                        << "http://example.com/a.ogg"
                                        << ""
                                        << "";
    }

    // The local file, else the cache's copy of a link the player may fetch, else the link, else
    // the message alone.
    void openPlayer() {
        QFETCH(QString, filePath);
        QFETCH(QString, downloadUrl);
        QFETCH(QString, local);
        QFETCH(QString, link);
        // Holds both the message's own file and the cache directory. Being declared first, it is
        // removed only after the cache and the bubble are gone.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("own.ogg"));
        QVERIFY(writeFile(file, QByteArray(3000, 'o')));
        // Puts a real object into the backend's storage, so that "<served>" is a link that can
        // truly be downloaded.
        const auto ref = m_fx.api().app().storage()->ref(
            QStringLiteral("prod/meeting/%1/p.ogg").arg(m_fx.meetingId));
        cloud::SettableMetadata metadata;
        metadata.contentType = QStringLiteral("audio/ogg");
        const auto stored = waitTask(ref.putData(QByteArray(3000, 'p'), metadata)->result());
        QVERIFY2(stored.ok(), qPrintable(stored.ok() ? QString() : stored.error().toString()));
        const QString served = waitTask(ref.getDownloadUrl()).valueOr(QString());
        QVERIFY(served.startsWith(QLatin1String("http://127.0.0.1")));
        // The same link with another object name: the host is still allowed, so only the download
        // itself can fail.
        QString missing = served;
        missing.replace(QStringLiteral("p.ogg"), QStringLiteral("gone.ogg"));
        const auto fill = [&](QString text) {
            text.replace(QStringLiteral("<file>"), file);
            text.replace(QStringLiteral("<served>"), served);
            text.replace(QStringLiteral("<missing>"), missing);
            return text;
        };

        // Everything the cache is built from is declared before it, and the bubble after it, so
        // each is destroyed ahead of what it uses.
        QNetworkAccessManager network;
        core::DotEnv config;
        // The served link is plain http on this machine. Naming its host here makes it one the
        // cache may fetch from.
        config.loadFromText(QStringLiteral("STORAGE_DOWNLOAD_HOSTS=127.0.0.1"));
        const media::DownloadHosts hosts(config);
        media::FileCache cache(network, hosts, dir.filePath(QStringLiteral("cache")));
        auto env = recordingEnv();
        env->audio.copies = std::make_shared<state::CachedAudioCopies>(cache);
        ui::AudioBubble bubble(audio([&](JMeetingMessage::Fields& f) {
                                   f.filePath = fill(filePath);
                                   f.downloadUrl = fill(downloadUrl);
                               }),
                               kAlice, env);
        bubble.openPlayer();
        // The player opens only after the cache has answered, with a copy or a failure, so the
        // page is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        const OpenedPage& page = m_opened.constFirst();
        QCOMPARE(page.messageId, QStringLiteral("A"));
        // The cache is asked where its copy of the served link belongs, so the test need not know
        // how cached files are named.
        if (local == QLatin1String("<cached>"))
            QCOMPARE(page.localFilePath, cache.pathFor(served));
        else
            QCOMPARE(page.localFilePath, fill(local));
        QCOMPARE(page.audioUrl, fill(link));
    }

    // Nothing opens without a detail pane.
    void openPlayerWithoutPane() {
        // The environment is built first because building it installs a pane; emptying the pane
        // beforehand would have no effect.
        auto env = recordingEnv();
        m_surface.pane = {};
        ui::AudioBubble bubble(audio(), kAlice, env);
        bubble.openPlayer();
        QCoreApplication::processEvents();
        QVERIFY(m_opened.isEmpty());
    }

    // One share at a time: the prepared file is copied where the user chose; a failure is told.
    void share_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("saved") << false;
        QTest::newRow("failed") << true;
    }

    void share() {
        QFETCH(bool, fails);
        QTemporaryDir dir;
        const QString prepared = dir.filePath(QStringLiteral("A.m4a"));
        QVERIFY(writeFile(prepared, QByteArray(100, 'm')));
        const QString target = dir.filePath(QStringLiteral("saved.m4a"));
        // Holds the prepared share at its first wait until the test opens it. That gives a steady
        // moment in which a second share can be tried while the first is under way.
        auto gate = std::make_shared<core::Completion<bool>>();
        int prepares = 0;
        auto env = recordingEnv();
        m_share.prepare = [&, gate](JMeetingMessage) -> QCoro::Task<core::Result<QString>> {
            // Counted before the wait, so a second share would show in the number even while the
            // gate is closed.
            ++prepares;
            co_await core::Completion<bool>::wait(gate);
            if (fails) {
                // The text of this error must reach the user: the toast below is expected to
                // repeat it after its own words.
                co_return core::Error::make(core::Errc::Unavailable,
                                            QStringLiteral("No valid audio file source available"));
            }
            co_return prepared;
        };
        QStringList asked;
        // Notes the suggested name and answers with the target, in place of a dialog. An empty
        // list afterwards means the user was never asked.
        m_share.savePath = [&](QWidget*, QString suggested) -> QCoro::Task<QString> {
            asked.append(suggested);
            co_return target;
        };
        ui::AudioBubble bubble(audio(), kAlice, env);
        bubble.share();
        // Sharing has to be under way as soon as share() returns, since that state is what turns
        // away the repeated attempts.
        QVERIFY(bubble.isSharing());
        // Two repeats, one by a direct call and one through the button; neither may start a second
        // preparation.
        bubble.share();
        auto* button = bubble.findChild<QAbstractButton*>(QStringLiteral("audioShare"));
        QVERIFY(button);
        emit button->clicked();
        QCOMPARE(prepares, 1);
        gate->set(true);
        // The coroutines use locals of this test by reference, so the share has to come to its end
        // before the test returns.
        QTRY_VERIFY(!bubble.isSharing());
        QCOMPARE(prepares, 1);
        if (fails) {
            QCOMPARE(m_toasts, QStringList{QStringLiteral(
                                   "Failed to share audio: No valid audio file source available")});
            // A failed preparation ends the share before the question of where to save, so no file
            // is written and no path is asked for.
            QVERIFY(!QFile::exists(target));
            QVERIFY(asked.isEmpty());
        } else {
            QVERIFY(m_toasts.isEmpty());
            // The suggestion is the file name of the prepared file, without its directory.
            QCOMPARE(asked, QStringList{QStringLiteral("A.m4a")});
            QCOMPARE(readFile(target), QByteArray(100, 'm'));
        }
    }

private:
    // Points at the observables of the current m_recorder. init() makes a new recorder for each
    // case, so an environment must not outlive the case it was made in.
    std::shared_ptr<ui::MessageBubbleEnv> recordingEnv() {
        return bubbleEnv(ui::RecordingObservables{
            &m_recorder->currentMessageId, &m_recorder->isPaused, &m_recorder->elapsedSeconds});
    }
};

QTEST_MAIN(TestMessageLists)
#include "test_message_lists.moc"
