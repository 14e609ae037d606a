// The meeting room over the real recording engine (fed from memory in virtual time), the real
// message layer and a backend of this program's own.
#include "meeting_room_test_support.h"

#include "api/meeting_grpc_interface.h"
#include "cloud/cloud_app.h"
#include "core/awaiting.h"
#include "core/task_scope.h"
#include "recording/meeting_recording_service.h"
#include "state/meeting_status_keeper.h"
#include "support/real_work.h"
#include "support/wait_for.h"
#include "ui/meeting/room/meeting_room_screen.h"
#include "ui/meeting/room/meeting_room_screen_state.h"
#include "ui/meeting/room/record_controls.h"
#include "ui/shell/desktop_shell_context.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"

#include "l10n/localization.h"
#include "l10n/own_texts.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using ui::MeetingRoomScreenState;
using ui::RecordButtonLook;
using ui::TranscriptBarLook;

namespace {

// The gRPC path under which status changes are looked up. statusesOf() filters the backend's calls
// by it, and theMeetingEndsAfterASlowStop() scripts its delays and refusals for the same path, so
// a change here moves both together.
const QString kStatusMethod = QStringLiteral("/ApiService/ChangeMeetingStatus");

// A room's state with the toasts it asked for.
struct Room {
    // Resetting a Room destroys this state, which is how the tests close a room. The recorder
    // belongs to the fixture and not to the room, so a recording can outlive it.
    std::unique_ptr<MeetingRoomScreenState> state;
    QStringList toasts;
    QStringList longToasts;
};

} // namespace

// The backend is started once for the whole class and rooms are set up anew for each test. A test
// opens a room state with open(), drives it with record(), stop() and advance(), then judges the
// result from three sides: the toasts the room asked for, the calls the backend received, and the
// rows and audio files left on disk. Recording time is virtual and moves only through the timers,
// while network and file work take real time, hence the mix of advance() and waitUntil().
class TestMeetingRoom : public RoomTestBase {
    Q_OBJECT

    ui::MeetingRoomContext context() {
        // Routes the room's status changes through the real gRPC interface, so they reach the
        // backend and show up in statusesOf(). The hook sits in the shared fakes: a call of
        // context(), and so of open(), replaces a hook that a test installed earlier.
        api::MeetingGrpcInterface& meetings = m_fx.api().api().meetings;
        m_fakes->backend.changeStatus = [&meetings](QString id, EMeetingStatus status) {
            return changed(meetings, std::move(id), status);
        };
        return baseContext();
    }

    // A static coroutine with its arguments by value: the id is copied into the coroutine frame
    // and outlives the lambda call that started it. The interface is held by reference and must
    // outlive the call. A failed call becomes false, without its reason.
    static QCoro::Task<bool> changed(api::MeetingGrpcInterface& meetings, QString id,
                                     EMeetingStatus status) {
        co_return (co_await meetings.changeMeetingStatus(std::move(id), status)).ok();
    }

    // The signal is connected after the state is built, so a toast emitted inside the constructor
    // would not be collected.
    std::unique_ptr<Room> open(const models::JMeeting& meeting, bool autoStart = false) {
        auto room = std::make_unique<Room>();
        room->state = std::make_unique<MeetingRoomScreenState>(meeting, autoStart, context(),
                                                               m_shell->context().meetings);
        // The lambda keeps a raw pointer to the Room. It stays valid when the unique_ptr is
        // returned, because moving the pointer does not move the Room on the heap, and the
        // connection ends when the state is destroyed.
        Room* held = room.get();
        connect(held->state.get(), &MeetingRoomScreenState::toastRequested,
                [held](const QString& text, bool isLong) {
                    (isLong ? held->longToasts : held->toasts).append(text);
                });
        return room;
    }

    // Moves virtual time in steps, letting the event loop run after each.
    void advance(qint64 ms, qint64 step = 100) {
        // The last step is cut to what is left: advance(250) moves 100, 100 and 50 ms. Going in
        // steps lets work that one timer sets off, such as a newly armed timer, take its place
        // before the next step.
        for (qint64 done = 0; done < ms; done += step) {
            m_fx.timers->advance(std::min(step, ms - done));
            QCoreApplication::processEvents();
        }
    }

    bool recordingOf(const QString& meetingId) const {
        return m_recorder->isRecording() && m_recorder->currentMeetingId() == meetingId;
    }

    // Starts a recording from the room and lets it run for `seconds` of virtual time.
    bool record(MeetingRoomScreenState& state, int seconds) {
        // The start runs as a task of the room, so this call returns at the first wait inside it
        // and the helper can watch the recorder from outside.
        state.tasks().start(state.startRecording());
        // The first wait leaves virtual time alone, so that the real work of a start does not use
        // up recorded seconds. If the recording has still not begun, 500 ms of virtual time give a
        // start that hangs on a timer its chance, and then the answer is final.
        if (!waitUntil([&] { return recordingOf(state.meetingId()); }, kRealWorkWaitMs)) {
            advance(500);
            if (!recordingOf(state.meetingId()))
                return false;
        }
        advance(qint64(seconds) * 1000);
        // Success also needs the wake lock to be held, so a test that builds on record() checks
        // this as well. With seconds = 6, the 6000 ms go by in 60 steps of 100 ms, and the engine
        // must have counted at least 6 s.
        return m_recorder->elapsedSeconds() >= seconds && m_wake.held;
    }

    bool stop(Room& room, bool isTimeout = false) {
        bool done = false;
        // The lambda captures nothing and takes pointers as parameters, because a coroutine copies
        // its parameters into its frame but reads captures from the lambda object. Awaiting
        // stopRecording() before setting the flag makes the flag mean that the whole stop has run.
        auto run = [](MeetingRoomScreenState* state, bool timeout,
                      bool* finished) -> QCoro::Task<void> {
            co_await state->stopRecording(timeout);
            *finished = true;
        };
        // The stop runs in the background scope and not in the room's own tasks. The wait is twice
        // the usual one, since a stop includes finishing the file as well as the calls to the
        // backend.
        m_background->start(run(room.state.get(), isTimeout, &done));
        return waitUntil([&] { return done; }, kRealWorkWaitMs * 2);
    }

    // Lists the statuses that were asked for, in the order of the calls, including those the
    // backend refused. What the backend really stored is read by backendStatus().
    QList<EMeetingStatus> statusesOf(const QString& meetingId) {
        QList<EMeetingStatus> out;
        for (const auto& entry : m_fx.api().calls(kStatusMethod)) {
            const auto request = ApiFixture::request<ChangeMeetingStatusRequest>(entry);
            // Several tests open a second meeting, so calls for other meetings must be left out.
            if (QString::fromStdString(request.meetingid()) == meetingId)
                out.append(request.status());
        }
        return out;
    }

    // Holds the messages of all meetings since init() cleared the journal. A refused send is
    // listed too, so its size counts attempts and not stored messages.
    QList<PMeetingMessage> sentMessages() {
        QList<PMeetingMessage> out;
        for (const auto& entry : m_fx.api().calls(kSendMethod))
            out.append(ApiFixture::request<SendMeetingMessageRequest>(entry).meetingmessage());
        return out;
    }

    // Waits until the meeting has been set to ended on the backend.
    bool ended(const QString& meetingId) {
        // Looks for an ended status anywhere among the calls, not just as the last one. It proves
        // that the end was sent, not that it was accepted.
        return waitUntil([&] { return statusesOf(meetingId).contains(EMS_ENDED); },
                         kRealWorkWaitMs);
    }

    // The meeting's status as the backend holds it; unspecified when it cannot be read.
    EMeetingStatus backendStatus(const QString& meetingId) {
        // Reads with Source::Server, so a value that exists only in the local cache cannot pass
        // for the backend's. A failed read, a missing document and a row that does not parse all
        // give EMS_UNSPECIFIED, which differs from the live and ended statuses the tests compare
        // with.
        cloud::DocumentStore* store = m_fx.api().app().firestore();
        const auto read =
            waitTask(store->doc(QStringLiteral("meeting/") + meetingId).get(cloud::Source::Server));
        if (!read || !read->exists())
            return EMS_UNSPECIFIED;
        const auto meeting =
            models::JMeeting::fromFirestore(meetingId, read->data(), models::StoredRows::none());
        return meeting ? meeting->status() : EMS_UNSPECIFIED;
    }

    // A folder that does not exist gives an empty list, just like an empty folder. Comparing with
    // an empty list therefore proves that no audio is left, not that some was there before.
    QStringList audioFiles(const QString& meetingId) const {
        return QDir(m_fx.media().documentsDir() + QStringLiteral("/audio/") + meetingId)
            .entryList(QDir::Files);
    }

private slots:
    // One backend serves all tests of the class, since starting it is shared work. It reports
    // failure as a text, and an empty text means it runs. A failure here keeps the tests from
    // running.
    void initTestCase() {
        const QString error = m_fx.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init() {
        // The room is set up before the journal is cleared, so calls made during setup do not
        // count in statusesOf() or sentMessages(). The host check matters because a guest is shown
        // no recording controls.
        QVERIFY(initRoom());
        QCOMPARE(m_meeting.hostUserId(), kAlice);
        (void)m_fx.control().clearJournal();
    }

    // Qt Test calls this after a failed test too, so what one test leaves behind is taken down
    // before the next init().
    void cleanup() { cleanupRoom(); }

    void cleanupTestCase() { m_fx.stop(); }

    // ---- what the controls show

    void controlTable_data() {
        // The room in question is always "m1". The column recordingMeeting names the meeting that
        // owns the active recording, and isRecording tells running from paused.
        QTest::addColumn<bool>("isHost");
        QTest::addColumn<QString>("recordingMeeting");
        QTest::addColumn<bool>("isRecording");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<RecordButtonLook>("button");
        QTest::addColumn<TranscriptBarLook>("bar");
        // Being a guest outweighs everything else: even with this very meeting recording, both
        // controls stay hidden.
        QTest::newRow("guest: nothing") << false << "m1" << true << false
                                        << RecordButtonLook::hidden << TranscriptBarLook::hidden;
        QTest::newRow("idle") << true << "" << false << false << RecordButtonLook::microphone
                              << TranscriptBarLook::microphone;
        // A paused recording of another meeting does not block this one. Only a running one makes
        // the controls inert, as the next row shows.
        QTest::newRow("another meeting paused")
            << true << "m2" << false << false << RecordButtonLook::microphone
            << TranscriptBarLook::microphone;
        QTest::newRow("another meeting recording")
            << true << "m2" << true << false << RecordButtonLook::microphoneInert
            << TranscriptBarLook::microphoneInert;
        QTest::newRow("this meeting recording")
            << true << "m1" << true << false << RecordButtonLook::stop
            << TranscriptBarLook::pauseAndStop;
        // The button and the bar differ here: the button goes back to the microphone, while the
        // bar still offers to stop, since a paused recording is not finished.
        QTest::newRow("this meeting paused")
            << true << "m1" << false << false << RecordButtonLook::microphone
            << TranscriptBarLook::resumeAndStop;
        // Busy is tested together with another meeting's running recording, which alone would give
        // the inert look, so the row fixes that busy comes first.
        QTest::newRow("busy, whatever records")
            << true << "m2" << true << true << RecordButtonLook::busy << TranscriptBarLook::busy;
    }
    void controlTable() {
        QFETCH(bool, isHost);
        QFETCH(QString, recordingMeeting);
        QFETCH(bool, isRecording);
        QFETCH(bool, busy);
        QFETCH(RecordButtonLook, button);
        QFETCH(TranscriptBarLook, bar);
        ui::RecordingSituation situation;
        situation.isHost = isHost;
        // An empty column leaves the optional unset. Nothing being recorded is the absence of an
        // id, not an empty id.
        if (!recordingMeeting.isEmpty())
            situation.recordingMeetingId = recordingMeeting;
        situation.isRecording = isRecording;
        situation.busy = busy;
        const ui::RecordControls controls = ui::recordControls(situation, QStringLiteral("m1"));
        QCOMPARE(controls.recordButton, button);
        QCOMPARE(controls.transcriptBar, bar);
    }

    // ---- life cycle

    void autoStartsOnceAfterTheFirstFrame() {
        m_shell->currentMeeting.set(m_meeting);
        m_shell->autoStartRecording.set(true);
        auto room = open(m_meeting, true);
        // Listening for the meeting and taking the timeout handler belong to opening the room, so
        // both are checked before the first frame is reported.
        QVERIFY(m_fx.sync().isListeningToMeeting(m_meeting.id()));
        QVERIFY(m_recorder->hasRecordingTimeoutHandler(room->state.get()));
        // The shell's flag must be gone before the recording starts, or a room opened later would
        // find it still set.
        QCoreApplication::processEvents();
        QVERIFY(!m_shell->autoStartRecording());
        room->state->onFirstFrame();
        // The automatic start comes 500 ms after the first frame: nothing may record at 400 ms,
        // and the next 100 ms reach the limit.
        advance(400);
        QVERIFY(!m_recorder->isRecording());
        advance(100);
        QVERIFY(waitUntil([&] { return recordingOf(m_meeting.id()); }, kRealWorkWaitMs));
        // The message id identifies the recording. It is compared further down to tell the same
        // recording from a new one for the same meeting.
        const auto messageId = m_recorder->currentMessageId();
        QVERIFY(statusesOf(m_meeting.id()).contains(MS_LIVE) ||
                waitUntil([&] { return statusesOf(m_meeting.id()).contains(MS_LIVE); },
                          kRealWorkWaitMs));

        // Closing leaves the recording running; the meeting stops being current.
        room.reset();
        QVERIFY(!m_fx.sync().isListeningToMeeting(m_meeting.id()));
        QVERIFY(waitUntil([&] { return !m_shell->currentMeeting().has_value(); }));
        // Two more seconds of virtual time show that the recording is still going and was not
        // merely caught before its end.
        advance(2000);
        QVERIFY(recordingOf(m_meeting.id()));

        // A room opened again with the flag starts no second recording.
        m_shell->currentMeeting.set(m_meeting);
        auto again = open(m_meeting, true);
        again->state->onFirstFrame();
        // One second is twice the 500 ms delay, so an automatic start would have happened by now.
        // The unchanged message id shows that none did, and the missing toast that the room kept
        // quiet about it.
        advance(1000);
        QCOMPARE(m_recorder->currentMessageId(), messageId);
        QVERIFY(again->toasts.isEmpty());
        QCOMPARE(again->state->controls().recordButton, RecordButtonLook::stop);
    }

    void housekeepingRunsOnOpeningAndAfterTheFirstFrame() {
        // The age makes the pending row old enough to count as stuck. The check turns such a row
        // to failed, which is what the end of the test waits for.
        const auto threeMinutesAgo = core::Instant::nowUtc().addSecs(-180);
        m_fx.storeRow(QStringLiteral("stuck"), QStringLiteral("MT_TEXT"), [&](auto& row) {
            row.state = QStringLiteral("pending");
            row.createdAt = threeMinutesAgo;
            row.meetingId = m_meeting.id();
        });
        // The storage path marks this recording as already uploaded. The row's id matches the base
        // name of the two files written below, which ties the files to it.
        m_fx.storeRow(QStringLiteral("uploaded"), QStringLiteral("MT_AUDIO"), [&](auto& row) {
            row.storagePath = QStringLiteral("prod/meeting/m/uploaded.ogg");
            row.meetingId = m_meeting.id();
        });
        const QString folder =
            m_fx.media().documentsDir() + QStringLiteral("/audio/") + m_meeting.id();
        QVERIFY(QDir().mkpath(folder));
        for (const QString& name :
             {QStringLiteral("uploaded.pcm"), QStringLiteral("uploaded.ogg")}) {
            QFile file(folder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, '\1'));
        }
        auto room = open(m_meeting);
        // The clean-up on opening: the PCM beside its compressed file goes.
        QTRY_COMPARE_WITH_TIMEOUT(audioFiles(m_meeting.id()),
                                  QStringList{QStringLiteral("uploaded.ogg")}, kRealWorkWaitMs);
        // Queued database writes are carried out first. Without this, the row could still read as
        // pending just because a write from opening the room had not landed yet.
        m_fx.api().drainWriteQueue();
        QCOMPARE(m_fx.row(QStringLiteral("stuck"))->state, QStringLiteral("pending"));
        // The stuck check after the first frame.
        room->state->onFirstFrame();
        QTRY_COMPARE_WITH_TIMEOUT(m_fx.row(QStringLiteral("stuck"))->state,
                                  QStringLiteral("failed"), kRealWorkWaitMs);
    }

    void theTimeoutHandlerIsWithdrawnOnlyByItsOwner() {
        auto first = open(m_meeting);
        auto second = open(m_other);
        // The recorder keeps the handler of the room opened last, so opening the second room takes
        // the place of the first one's handler.
        QVERIFY(m_recorder->hasRecordingTimeoutHandler(second->state.get()));
        // The first room closes after it has lost its place. If closing cleared the handler
        // without looking at the owner, the second room would no longer hear of the recording
        // limit.
        first.reset();
        QVERIFY(m_recorder->hasRecordingTimeoutHandler(second->state.get()));
        second.reset();
        QVERIFY(!m_recorder->hasRecordingTimeoutHandler(nullptr));
    }

    void switchingMeetingsKeepsTheNewOneCurrent() {
        m_shell->currentMeeting.set(m_meeting);
        auto room = open(m_meeting);
        // Same id, new title: an update of the list must reach both the room and the shell's
        // current meeting, because the room's meeting is still the current one.
        const auto renamed = m_meeting.copyWith([](auto& f) { f.userSetTitle = "Renamed"; });
        m_shell->meetings.set({renamed, m_other});
        QCOMPARE(room->state->meetingTitle(), QStringLiteral("Renamed"));
        QCOMPARE(m_shell->currentMeeting()->userSetTitle(), QStringLiteral("Renamed"));

        // Another row is chosen: a list update and the room's close leave it current.
        m_shell->currentMeeting.set(m_other);
        // The room still follows its own row, so its title changes, but it may no longer write to
        // the current meeting, which is now another one.
        m_shell->meetings.set(
            {renamed.copyWith([](auto& f) { f.userSetTitle = "Again"; }), m_other});
        QCOMPARE(room->state->meetingTitle(), QStringLiteral("Again"));
        room.reset();
        // Closing a room clears the current meeting with some delay, as
        // autoStartsOnceAfterTheFirstFrame() shows by waiting for it. The events and the 10 ms
        // give a wrong clearing time to happen before the check.
        QCoreApplication::processEvents();
        QTest::qWait(10);
        QVERIFY(m_shell->currentMeeting().has_value());
        QCOMPARE(m_shell->currentMeeting()->id(), m_other.id());
    }

    // ---- stopping

    void stopTable_data() {
        // An empty state means that no row may be left for the message; otherwise it is the state
        // its row must reach. The column sent counts the messages expected at the backend when
        // nothing is scripted.
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("scripted");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QString>("state");
        // The rooms of these tests are handed no language: the built-in English texts.
        const l10n::Lt& lt = l10n::textsOf(nullptr);
        // The shortest recording that counts is 5 s, so 4 s give a toast that names the limit, no
        // message and no row.
        QTest::newRow("4 s: too short")
            << 4 << 0 << QString() << QStringList{lt.meetingRoom_recordingTooShort(5, "s")} << 0
            << QString();
        QTest::newRow("6 s from the Private tab")
            << 6 << 1 << QString() << QStringList{QStringLiteral("Recording complete")} << 1
            << QStringLiteral("sent");
        // Permission denied: a refusal for access, final ("unauthorized"), not retried.
        QTest::newRow("the backend refuses the message")
            << 6 << 0 << QStringLiteral("refuse")
            << QStringList{lt.meetingRoom_failedToUploadRecording()} << 0
            << QStringLiteral("unauthorized");
        QTest::newRow("the finished file is gone")
            << 6 << 0 << QStringLiteral("lose file")
            << QStringList{lt.meetingRoom_failedToStopRecording()} << 0 << QStringLiteral("failed");
    }
    void stopTable() {
        QFETCH(int, seconds);
        QFETCH(int, tab);
        QFETCH(QString, scripted);
        QFETCH(QStringList, toasts);
        QFETCH(int, sent);
        QFETCH(QString, state);
        if (!scripted.isEmpty())
            QVERIFY(m_fx.control().scriptStatus(kSendMethod, 7, QStringLiteral("no"), 10).ok());
        std::optional<QString> lost;
        // The file is deleted from the recorder's own finalized signal, which is after it was
        // written and before it can be sent. QFile::remove() returns true only if it deleted the
        // file, so a set path proves the loss took place.
        if (scripted == QLatin1String("lose file")) {
            connect(m_recorder.get(), &recording::MeetingRecordingService::finalized, this,
                    [&lost](const std::optional<QString>& path) {
                        if (path && QFile::remove(*path))
                            lost = path;
                    });
        }
        auto room = open(m_meeting);
        QVERIFY(record(*room->state, seconds));
        // The id is read while the recording is still active, because the row has to be looked up
        // after the stop, when the recorder no longer has a current message.
        const QString messageId = m_recorder->currentMessageId().value_or(QString());
        // The tab is chosen after the recording has begun and before the stop. The visibility
        // checked below must therefore follow the tab shown at the stop: tab 0 gives a shared
        // message, tab 1 a private one.
        room->state->tabIndex.set(tab);
        QVERIFY(stop(*room));
        settleRoom();
        QCOMPARE(room->toasts, toasts);
        QVERIFY(room->longToasts.isEmpty());
        // A refused message was offered to the backend but is not there: its row says so.
        if (scripted.isEmpty())
            QCOMPARE(int(sentMessages().size()), sent);
        if (sent) {
            const PMeetingMessage message = sentMessages().first();
            QCOMPARE(message.type(), MT_AUDIO);
            QVERIFY(!message.storagepath().empty());
            QCOMPARE(message.visibilitytype(), tab == 0
                                                   ? PMeetingMessage_EVisibilityType_EVT_SHARED
                                                   : PMeetingMessage_EVisibilityType_EVT_PRIVATE);
        }
        if (state.isEmpty())
            QVERIFY(!m_fx.row(messageId)); // the engine drops a recording under 5 s
        else
            QCOMPARE(m_fx.row(messageId)->state, state);
        // These checks hold for all rows of the table: too short, refused or lost, a stop still
        // ends the meeting, frees the controls and lets go of the wake lock.
        QVERIFY(ended(m_meeting.id()));
        QVERIFY(!room->state->isRecordingBusy());
        QVERIFY(!m_wake.held);
        if (scripted == QLatin1String("lose file"))
            QVERIFY(lost.has_value());
    }

    // A stop whose end of the meeting the backend did not take (slower than the call's 10 s, or
    // out of reach) leaves the meeting live only until a later try gets through: the end is sent
    // again, further apart each time, and one still owed when the program ends goes out at the
    // next start. Meanwhile it is kept in the settings.
    void theMeetingEndsAfterASlowStop_data() {
        // Two kinds of fault: a reply that comes after the deadline, and a call that is turned
        // away at once. The restart row checks that an owed end survives the keeper that first
        // took it on.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("restart");
        QTest::newRow("slower than the call's deadline") << "slow" << false;
        QTest::newRow("out of reach twice") << "unavailable" << false;
        QTest::newRow("out of reach, then a restart") << "unavailable" << true;
    }
    void theMeetingEndsAfterASlowStop() {
        QFETCH(QString, fault);
        QFETCH(bool, restart);
        api::MeetingGrpcInterface& meetings = m_fx.api().api().meetings;
        db::AppSettings& settings = m_fx.api().db().appSettings;
        // The keeper writes the ends it still owes to these settings, so the restart row depends
        // on the store being open.
        QVERIFY(settings.store());
        auto keeper = std::make_unique<state::MeetingStatusKeeper>(meetings, m_fx.timers, settings);
        // The keeper the program has now, a new one after the restart.
        state::MeetingStatusKeeper* held = keeper.get();
        // Captures the pointer variable by reference, so after the restart the room's status
        // changes go to the new keeper without the hook being set again.
        m_fakes->backend.changeStatus = [&held](QString id, EMeetingStatus status) {
            return held->change(std::move(id), status);
        };
        auto room = std::make_unique<Room>();
        // Built by hand and not with open(), which would call context() and replace the hook set
        // above with the direct call, leaving the keeper out. The toasts are not connected here
        // and the lists stay empty.
        room->state = std::make_unique<MeetingRoomScreenState>(m_meeting, false, baseContext(),
                                                               m_shell->context().meetings);
        QVERIFY(record(*room->state, 6));
        // The live status must be stored before a fault is scripted. Otherwise the fault would be
        // spent on the live call and the end would go through at the first try.
        QTRY_COMPARE_WITH_TIMEOUT(backendStatus(m_meeting.id()), MS_LIVE, kRealWorkWaitMs);
        // The delay of 10500 ms is half a second over the call's limit of 10 s. Status 14 is
        // gRPC's UNAVAILABLE. Without a restart two calls fail, the first end and one retry, so a
        // third has to succeed; with a restart only the first end fails.
        if (fault == QLatin1String("slow"))
            QVERIFY(m_fx.control().scriptDelay(kStatusMethod, 10500).ok());
        else
            QVERIFY(m_fx.control()
                        .scriptStatus(kStatusMethod, 14, QStringLiteral("away"), restart ? 1 : 2)
                        .ok());
        QVERIFY(stop(*room));
        // The first end did not get through.
        QTRY_VERIFY_WITH_TIMEOUT(!statusesOf(m_meeting.id()).isEmpty() &&
                                     statusesOf(m_meeting.id()).last() == EMS_ENDED,
                                 kRealWorkWaitMs);
        // The room's stop has finished although the end is still owed: the keeper holds on to it,
        // and the room does not wait for the retries.
        QCOMPARE(keeper->pendingEnds(), QStringList{m_meeting.id()});
        if (restart) {
            // The old keeper is gone before the new one is built, so the new one can know the owed
            // end only from the settings. The check comes before resumePending(), which sends it
            // again.
            keeper.reset();
            keeper = std::make_unique<state::MeetingStatusKeeper>(meetings, m_fx.timers, settings);
            held = keeper.get();
            QCOMPARE(keeper->pendingEnds(), QStringList{m_meeting.id()});
            keeper->resumePending();
        }
        // Each poll moves virtual time by 2 s in four steps of 500 ms, so that the growing pauses
        // between retries run out, while waitUntil() gives the network calls real time to finish.
        QVERIFY(waitUntil(
            [&] {
                advance(2000, 500);
                return keeper->pendingEnds().isEmpty();
            },
            kRealWorkWaitMs * 3));
        // Reads the stored status, because a call in the journal would not prove that the end was
        // accepted.
        QCOMPARE(backendStatus(m_meeting.id()), EMS_ENDED);
        // The room is closed and its remaining work settled while the keeper its hook calls still
        // exists.
        room.reset();
        settleRoom();
    }

    // A mirror of the meeting's messages that the store ends for another reason than a lost
    // meeting is told in the room, which stays open.
    void messagesThatStopUpdatingAreTold() {
        // Status 8 is gRPC's RESOURCE_EXHAUSTED. It is scripted before the room opens, because
        // opening starts the listening that is to fail.
        QVERIFY(m_fx.control()
                    .scriptStatus(QStringLiteral("/mavunt.cloud.Documents/Listen"), 8,
                                  QStringLiteral("too many reads"))
                    .ok());
        auto room = open(m_meeting);
        QVERIFY(waitUntil([&] { return !room->longToasts.isEmpty(); }, kRealWorkWaitMs));
        QCOMPARE(room->longToasts,
                 QStringList{l10n::OwnTexts(l10n::textsOf(nullptr)).meetingMessagesStalled()});
        QCOMPARE(room->state->access(), ui::RoomAccess::open);
    }

    // A microphone that gives 0.65 s and then nothing is told in the room of its recording, not
    // in another meeting's; the stop 40 s later says the recording is too short and sends nothing.
    void aMicrophoneThatGoesQuietIsToldInItsRoom() {
        // The delivery holds a reference to the recorder, so it has to go first and is built again
        // on the new recorder. The rooms are opened after the swap, so they work with the
        // microphone that falls silent after 0.65 s.
        m_delivery.reset();
        m_recorder = makeRoomRecorder(m_fx, 0.65);
        m_delivery = std::make_unique<state::RecordingDelivery>(*m_recorder, &m_fx.sync(),
                                                                m_fx.api().db().realmUtils);
        auto room = open(m_meeting);
        auto other = open(m_other);
        QList<recording::MicrophoneFault> told;
        QList<recording::MicrophoneFault> toldElsewhere;
        connect(room->state.get(), &MeetingRoomScreenState::microphoneUnavailable,
                [&told](recording::MicrophoneFault f) { told.append(f); });
        connect(other->state.get(), &MeetingRoomScreenState::microphoneUnavailable,
                [&toldElsewhere](recording::MicrophoneFault f) { toldElsewhere.append(f); });
        // At 5 s the recording counts as running although the microphone has stopped delivering.
        // By then the fault must have been told once, and in the right room.
        QVERIFY(record(*room->state, 5));
        QCOMPARE(told, QList<recording::MicrophoneFault>{recording::MicrophoneFault::stalled});
        QVERIFY(toldElsewhere.isEmpty());
        // With the 5 s before, this makes 40 s. The recorder has used up its restarts of the
        // microphone by then, yet the room was told a single time and not once for each restart.
        advance(35000);
        QCOMPARE(told.size(), 1);
        QCOMPARE(m_recorder->stats().micRestarts, recording::kMaxMicRestarts);
        const QString messageId = m_recorder->currentMessageId().value_or(QString());
        QVERIFY(stop(*room));
        settleRoom();
        const l10n::Lt& lt = l10n::textsOf(nullptr);
        // After 40 s by the clock the recording is still too short, so the 5 s limit is measured
        // on the audio received and not on the time passed.
        QCOMPARE(room->toasts, QStringList{lt.meetingRoom_recordingTooShort(5, "s")});
        QVERIFY(sentMessages().isEmpty());
        QVERIFY(!m_fx.row(messageId));
        QVERIFY(ended(m_meeting.id()));
        QVERIFY(!m_wake.held);
    }

    void aSecondTapDuringStartOrStopDoesNothing() {
        // The start waits for the microphone's answer: the taps come in meanwhile.
        auto microphone = std::make_shared<core::Completion<bool>>();
        // The capture is used before the first wait, and the lambda itself stays in the fakes, so
        // the shared completion lives as long as the coroutine needs it. The start now hangs until
        // the test sets the answer.
        m_fakes->microphone.answer = [microphone]() -> QCoro::Task<bool> {
            auto answer = core::Completion<bool>::wait(microphone);
            co_return co_await answer;
        };
        auto room = open(m_meeting, false);
        // With the permission unknown the start has to ask, which is what holds it at the fake
        // microphone.
        m_recorder->micPermission.set(recording::MeetingRecordingService::MicPermission::Unknown);
        room->state->tasks().start(room->state->startRecording());
        // The task runs up to its first wait inside start(), so the room is already busy when the
        // call returns. A tap in the very next event finds it so.
        QVERIFY(room->state->isRecordingBusy());
        QCOMPARE(room->state->controls().recordButton, RecordButtonLook::busy);
        room->state->tasks().start(room->state->tapRecordButton());
        room->state->tasks().start(room->state->startRecording());
        microphone->set(true);
        QVERIFY(waitUntil([&] { return recordingOf(m_meeting.id()); }, kRealWorkWaitMs));
        QVERIFY(waitUntil([&] { return !room->state->isRecordingBusy(); }, kRealWorkWaitMs));
        const auto messageId = m_recorder->currentMessageId();
        // Six seconds are over the 5 s limit, so the stop below yields a message that can be
        // counted. The same id after that time shows that the second start did not begin another
        // recording.
        advance(6000);
        QCOMPARE(m_recorder->currentMessageId(), messageId);

        // The stop guards itself in the same way. A tap, a second stop and even a start are
        // dropped while it runs, and they are not kept for later: afterwards nothing is recording.
        room->state->tasks().start(room->state->stopRecording());
        QVERIFY(room->state->isRecordingBusy());
        QCOMPARE(room->state->controls().recordButton, RecordButtonLook::busy);
        room->state->tasks().start(room->state->tapRecordButton());
        room->state->tasks().start(room->state->stopRecording());
        room->state->tasks().start(room->state->startRecording());
        QVERIFY(waitUntil([&] { return !room->state->isRecordingBusy(); }, kRealWorkWaitMs));
        settleRoom();
        // One toast and one message show that the repeated stop neither told nor sent anything a
        // second time.
        QCOMPARE(room->toasts, QStringList{QStringLiteral("Recording complete")});
        QCOMPARE(int(sentMessages().size()), 1);
        QVERIFY(!m_recorder->hasActiveRecording());
    }

    void anotherMeetingsRecordingMakesTheButtonInert() {
        auto other = open(m_other);
        QVERIFY(record(*other->state, 1));
        auto room = open(m_meeting);
        QCOMPARE(room->state->controls().recordButton, RecordButtonLook::microphoneInert);
        // A tap on the inert button does nothing and says nothing. Calling startRecording()
        // directly goes past the button, and there the room explains why it cannot start.
        waitTask(room->state->tapRecordButton());
        QVERIFY(room->toasts.isEmpty());
        waitTask(room->state->startRecording());
        QCOMPARE(room->toasts,
                 QStringList{room->state->texts().meetingRoom_anotherRecordingInProgress()});
        // Neither attempt may disturb the recording that is already running for the other meeting.
        QVERIFY(recordingOf(m_other.id()));
    }

    void aMeetingIdThatIsNoPathIsRefused() {
        // The meeting id becomes a folder name below the audio folder, so an id with path steps in
        // it must be refused. The user sees the ordinary toast for a failed start, and the room
        // does not stay busy.
        const auto odd = m_meeting.copyWith([](auto& f) { f.id = QStringLiteral("../../x"); });
        auto room = open(odd);
        waitTask(room->state->startRecording());
        QCOMPARE(room->toasts,
                 QStringList{room->state->texts().meetingRoom_failedToStartRecording()});
        QVERIFY(!m_recorder->hasActiveRecording());
        QVERIFY(!QDir(m_fx.media().documentsDir()).exists(QStringLiteral("x")));
        QVERIFY(!room->state->isRecordingBusy());
    }

    void theLimitStopsIntoTheRecordingsOwnMeeting_data() {
        QTest::addColumn<bool>("ownRoomShown");
        QTest::newRow("its own room handles it") << true;
        QTest::newRow("the last room shows another meeting") << false;
    }
    void theLimitStopsIntoTheRecordingsOwnMeeting() {
        QFETCH(bool, ownRoomShown);
        auto room = open(m_meeting);
        QVERIFY(record(*room->state, 1));
        // The limit is lowered while the recording is already running, at 1 s. The 8 s below bring
        // it to 9 s, past the limit of 8.
        m_recorder->maxRecordingSeconds.set(8);
        std::unique_ptr<Room> shown;
        if (!ownRoomShown) {
            // The recording's own room closes first and the other then opens, so the recorder's
            // timeout handler now belongs to a room of a different meeting.
            room.reset();
            shown = open(m_other);
        }
        advance(8000);
        // The recorder leaves the recording state before the file is finished, so the wait also
        // covers stopping.
        QVERIFY(waitUntil([&] { return !m_recorder->isRecording() && !m_recorder->isStopping(); },
                          kRealWorkWaitMs * 2));
        QVERIFY(waitUntil([&] { return sentMessages().size() == 1; }, kRealWorkWaitMs));
        settleRoom();
        const PMeetingMessage message = sentMessages().first();
        // The message must carry the id of the recorded meeting, also when the room on screen
        // shows another one.
        QCOMPARE(QString::fromStdString(message.meetingid()), m_meeting.id());
        if (ownRoomShown) {
            QVERIFY(waitUntil([&] { return !room->longToasts.isEmpty(); }, kRealWorkWaitMs));
            QCOMPARE(room->longToasts,
                     QStringList{room->state->texts().meetingRoom_recordingAutoStopped()});
            QVERIFY(ended(m_meeting.id()));
        } else {
            // The room that is shown has no part in this recording: it stays silent, and its own
            // meeting gets no status change.
            QVERIFY(shown->toasts.isEmpty() && shown->longToasts.isEmpty());
            QVERIFY(statusesOf(m_other.id()).isEmpty());
        }
    }

    void cancelDeletesTheFileAndSendsNothing() {
        auto room = open(m_meeting);
        // Six seconds would be long enough to be sent, so the missing message is due to the cancel
        // and not to the 5 s limit.
        QVERIFY(record(*room->state, 6));
        bool done = false;
        auto run = [](MeetingRoomScreenState* state, bool* finished) -> QCoro::Task<void> {
            co_await state->cancelRecording();
            *finished = true;
        };
        m_background->start(run(room->state.get(), &done));
        QVERIFY(waitUntil([&] { return done; }, kRealWorkWaitMs));
        settleRoom();
        QVERIFY(sentMessages().isEmpty());
        QCOMPARE(audioFiles(m_meeting.id()), QStringList());
        // A cancelled recording still ends its meeting; only the audio is thrown away, and the
        // room says nothing about it.
        QVERIFY(ended(m_meeting.id()));
        QVERIFY(room->toasts.isEmpty());
    }

    void aRefusedMicrophoneIsExplained_data() {
        QTest::addColumn<bool>("denied");
        QTest::newRow("refused once: the long toast") << false;
        QTest::newRow("denied for good: the settings dialog") << true;
    }
    void aRefusedMicrophoneIsExplained() {
        QFETCH(bool, denied);
        // The fake answers no at once. It decides the row with the unknown permission, where the
        // room has to ask first.
        m_fakes->microphone.answer = []() -> QCoro::Task<bool> { co_return false; };
        auto room = open(m_meeting, false);
        m_recorder->micPermission.set(
            denied ? recording::MeetingRecordingService::MicPermission::Denied
                   : recording::MeetingRecordingService::MicPermission::Unknown);
        // The spy is attached before the tap, since the request may come while the tap is being
        // handled. The two rows exclude each other: a toast without the dialog request, or the
        // request without a toast.
        QSignalSpy settings(room->state.get(),
                            &MeetingRoomScreenState::microphoneSettingsRequested);
        waitTask(room->state->tapRecordButton());
        QVERIFY(!m_recorder->hasActiveRecording());
        QCOMPARE(settings.count(), denied ? 1 : 0);
        QCOMPARE(room->longToasts,
                 denied ? QStringList()
                        : QStringList{room->state->texts().meetingRoom_micPermissionRequired()});
    }

    // ---- the frame's layers

    void theListsLieUnderTheBarsAndFollowTheTab() {
        ui::MeetingRoomBody body(l10n::textsOf(nullptr));
        // Both spies are set up before the body is shown, because the first layout may already
        // report the height of the input area.
        QSignalSpy shown(&body, &ui::MeetingRoomBody::currentTabChanged);
        QSignalSpy heights(&body, &ui::MeetingRoomBody::inputAreaHeightChanged);
        body.resize(420, 720);
        body.show();
        QVERIFY(QTest::qWaitForWindowExposed(&body));
        // The guarded pointer tells when the widget is deleted. Setting a second view for the same
        // tab must delete the first, and the check retries because that deletion may come through
        // the event loop.
        QPointer<QWidget> firstPublic = new QWidget;
        body.setTabView(0, firstPublic);
        auto* publicList = new QWidget;
        body.setTabView(0, publicList);
        auto* privateList = new QWidget;
        body.setTabView(1, privateList);
        QTRY_VERIFY(firstPublic.isNull());
        QCOMPARE(body.tabView(0), publicList);

        auto* stage = body.findChild<QWidget*>(QStringLiteral("roomStage"));
        auto* input = body.findChild<QWidget*>(QStringLiteral("roomInputRow"));
        auto* toolbar = body.findChild<QWidget*>(QStringLiteral("roomToolbar"));
        QVERIFY(stage && input && toolbar);
        // The list fills the whole stage, not just the space the bars leave free, so its content
        // runs on beneath them.
        QTRY_COMPARE(publicList->size(), stage->size());
        QVERIFY(publicList->isVisible() && !privateList->isVisible());
        // The input bar sits on the body's foot with the toolbar on it, both over the list.
        QCOMPARE(input->geometry().bottom(), stage->rect().bottom());
        QCOMPARE(body.inputAreaHeight(), input->height());
        QVERIFY(heights.count() >= 1);
        // The layout may report several heights while it settles, so only the last one has to
        // match the input row.
        QCOMPARE(heights.last().at(0).toInt(), input->height());
        // QRect::bottom() is top + height - 1, hence the + 1. A toolbar at y 600 that is 40 high
        // has its bottom at 639, and an input row right below it begins at 640.
        QCOMPARE(toolbar->geometry().bottom() + 1, input->geometry().top());
        QCOMPARE(toolbar->height(), ui::MeetingRoomBody::kToolbarHeight);

        ui::MeetingRoomLook look = body.look();
        look.tabIndex = 1;
        body.setLook(look);
        QCOMPARE(body.currentTab(), 1);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().at(0).toInt(), 1);
        QVERIFY(privateList->isVisible() && !publicList->isVisible());
        // Setting the same look again must not report a change of tab, so the count stays at 1.
        body.setLook(look);
        QCOMPARE(shown.count(), 1);
    }

    // ---- leaving while the host records

    void backWhileRecordingAsksFirst() {
        QWidget window;
        window.resize(480, 720);
        auto* stack = new ui::PageStack(&window);
        stack->resize(480, 720);
        // A plain page lies under the room, so that pop() has somewhere to go back to.
        stack->push(new QWidget);
        auto* screen =
            new ui::MeetingRoomScreen(m_meeting, false, context(), m_shell->context().meetings);
        stack->push(screen);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<ui::MeetingRoomScreen> room(screen);
        QVERIFY(record(screen->state(), 2));
        // Waits for exactly one open dialog, makes sure it is the right one by its object name,
        // and closes it with the given answer: true for "Yes", false for "No".
        auto answer = [&](const QVariant& value) {
            QTRY_COMPARE(ui::ModalOverlay::openOverlays(&window).size(), 1);
            ui::ModalOverlay* dialog = ui::ModalOverlay::openOverlays(&window).first();
            QCOMPARE(dialog->objectName(), QStringLiteral("recordingInProgressDialog"));
            dialog->finish(value);
        };

        // "No" keeps the room and the recording.
        QVERIFY(!stack->pop());
        answer(false);
        QTRY_VERIFY(ui::ModalOverlay::openOverlays(&window).isEmpty());
        QCOMPARE(stack->top(), screen);
        QVERIFY(recordingOf(m_meeting.id()));

        // "Yes" cancels the recording, deletes its file and leaves.
        QVERIFY(!stack->pop());
        answer(true);
        // The guarded pointer becomes null when the stack has deleted the screen, so the wait
        // covers both the cancel and the leaving that follows it.
        QVERIFY(waitUntil([&] { return room.isNull(); }, kRealWorkWaitMs));
        QVERIFY(!m_recorder->hasActiveRecording());
        settleRoom();
        QCOMPARE(audioFiles(m_meeting.id()), QStringList());
        QVERIFY(sentMessages().isEmpty());

        // Paused, the room goes at once and the recording stays with the service.
        auto* paused =
            new ui::MeetingRoomScreen(m_meeting, false, context(), m_shell->context().meetings);
        stack->push(paused);
        QVERIFY(record(paused->state(), 2));
        // A paused recording is not in danger when the room goes, so pop() succeeds at once and no
        // dialog opens. The recorder still knows the meeting, and the recording can be resumed
        // later.
        waitTask(paused->state().pauseRecording());
        QVERIFY(stack->pop());
        QVERIFY(ui::ModalOverlay::openOverlays(&window).isEmpty());
        QVERIFY(m_recorder->isPaused());
        QCOMPARE(m_recorder->currentMeetingId(), m_meeting.id());
    }

    // In the desktop's meeting view pane the room is no page: the desktop's back (Esc, the Back
    // key, the mouse's back button) goes nowhere unless the host records, then it asks; "Yes"
    // cancels the recording and closes the room, its meeting no longer current.
    void theDesktopBackInTheViewPaneAsksWhileRecording_data() {
        QTest::addColumn<QString>("back");
        QTest::newRow("Esc in the composer") << "escape";
        QTest::newRow("the Back key") << "back key";
        QTest::newRow("the mouse's back button") << "mouse";
    }

    void theDesktopBackInTheViewPaneAsksWhileRecording() {
        QFETCH(QString, back);
        QWidget pane;
        pane.resize(480, 720);
        auto* screen =
            new ui::MeetingRoomScreen(m_meeting, false, context(), m_shell->context().meetings);
        // The screen is placed in a plain widget instead of a page stack, so there is no pop() to
        // ask about leaving. The room has to handle the back keys and the mouse button itself.
        screen->setParent(&pane);
        screen->resize(pane.size());
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QPointer<ui::MeetingRoomScreen> room(screen);
        auto* current = m_shell->context().meetings.currentMeeting;
        // The meeting must be current before anything is pressed, because the end of the test
        // takes its being cleared as the sign that the room has closed.
        QTRY_VERIFY(current->get() && current->get()->id() == m_meeting.id());
        const auto pressBack = [&] {
            QWidget* composer = screen->body().composer();
            // The composer has the focus, as it would while typing, so the key press arrives in
            // the text field and must still reach the room.
            composer->setFocus();
            if (back == QLatin1String("escape")) {
                QTest::keyClick(composer, Qt::Key_Escape);
            } else if (back == QLatin1String("back key")) {
                // Takes the first key the platform assigns to Back, with its modifiers, so the
                // test does not depend on one platform's choice.
                const QKeyCombination combination = QKeySequence(QKeySequence::Back)[0];
                QTest::keyClick(composer, combination.key(), combination.keyboardModifiers());
            } else {
                // The mouse press goes to the app bar, a different child than the composer, so a
                // back press has to work from there as well.
                QTest::mousePress(screen->body().appBar(), Qt::BackButton, {}, QPoint(5, 5));
                QTest::mouseRelease(screen->body().appBar(), Qt::BackButton, {}, QPoint(5, 5));
            }
        };
        const auto asked = [&] {
            return waitUntil([&] { return ui::ModalOverlay::openOverlays(&pane).size() == 1; });
        };

        // Nothing recording: nothing to go back to.
        pressBack();
        QCoreApplication::processEvents();
        QVERIFY(ui::ModalOverlay::openOverlays(&pane).isEmpty());
        QVERIFY(room && current->get());

        QVERIFY(record(screen->state(), 2));
        pressBack();
        QVERIFY(asked());
        ui::ModalOverlay* dialog = ui::ModalOverlay::openOverlays(&pane).first();
        QCOMPARE(dialog->objectName(), QStringLiteral("recordingInProgressDialog"));
        dialog->finish(false);
        QTRY_VERIFY(ui::ModalOverlay::openOverlays(&pane).isEmpty());
        QVERIFY(recordingOf(m_meeting.id()));
        QVERIFY(current->get());

        pressBack();
        QVERIFY(asked());
        ui::ModalOverlay::openOverlays(&pane).first()->finish(true);
        // Only after "Yes" does the meeting stop being current. The checks that follow are those
        // of a cancelled recording: no file, no message, and the meeting ended.
        QVERIFY(waitUntil([&] { return !current->get(); }, kRealWorkWaitMs));
        QVERIFY(!m_recorder->hasActiveRecording());
        settleRoom();
        QCOMPARE(audioFiles(m_meeting.id()), QStringList());
        QVERIFY(sentMessages().isEmpty());
        QVERIFY(ended(m_meeting.id()));
    }
};

// Creates the application and runs the private slots of the class as tests. The class is declared
// in a source file, so the moc output has to be included after it.
QTEST_MAIN(TestMeetingRoom)
#include "test_meeting_room.moc"
