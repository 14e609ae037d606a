// The live transcript's controller (one per meeting, the floating indicator, the 50-pixel
// auto-scroll rule) and the link helpers.
#include "ui_test_support.h"

#include "db/db_services.h"
#include "l10n/localization.h"
#include "media/virtual_timers.h"
#include "recording/meeting_recording_service.h"
#include "ui/transcription/live_status_indicator.h"
#include "ui/transcription/transcription_batch_controller.h"
#include "ui/widgets/link_utils.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

using namespace mavunt;
using recording::STTConnectionState;
using ui::TranscriptionBatchController;

// Each test drives a recording service by setting its observable values directly and reads the
// outcome back through the controller and the indicator. Two kinds of time are at work: the
// indicator's hold runs on m_timers and moves on with advance(), while fades and scrolling run in
// real time and are polled or waited for. The link tests at the end use neither the service nor
// the controllers.
class TestUiTranscription : public QObject {
    Q_OBJECT

    std::shared_ptr<testing::VirtualTimers> m_timers;
    // No database is opened: the controllers under test read none.
    db::DbServices m_db;
    // Declared before m_controllers on purpose: the controllers are built on a reference to this
    // service, and members are destroyed in reverse order, so the controllers go first even if
    // cleanup() did not run.
    std::unique_ptr<recording::MeetingRecordingService> m_service;

    std::unique_ptr<ui::TranscriptionBatchControllers> m_controllers;
    // Valid only between init() and cleanup(); outside that span the pointer is null and the
    // dereference is undefined.
    recording::MeetingRecordingService& service() { return *m_service; }
    ui::TranscriptionBatchControllers& controllers() { return *m_controllers; }

private slots:
    // Qt Test runs this before every test function and again before every data row, so no
    // recording state, controller or elapsed virtual time carries over from one case to the next.
    void init() {
        m_timers = std::make_shared<testing::VirtualTimers>();
        recording::MeetingRecordingService::Dependencies deps;
        // The test keeps its own share of the timers, so that advance() on m_timers moves the same
        // time the service was given.
        deps.timers = m_timers;
        deps.documentsDir = QDir::tempPath();
        m_service = std::make_unique<recording::MeetingRecordingService>(m_db, std::move(deps));
        m_controllers = std::make_unique<ui::TranscriptionBatchControllers>(*m_service);
    }
    void cleanup() {
        // The controllers refer to the service, so they have to go before it.
        m_controllers.reset();
        m_service.reset();
    }

    void oneControllerPerMeeting() {
        auto* first = controllers().getController(QStringLiteral("m1"));
        auto* again = controllers().getController(QStringLiteral("m1"));
        auto* other = controllers().getController(QStringLiteral("m2"));
        QCOMPARE(first, again);
        QVERIFY(other != first);
        // The check after this asks only for a non-null controller. Comparing with the old pointer
        // would prove nothing, because a new object may be placed at the address of the removed
        // one.
        controllers().removeController(QStringLiteral("m1"));
        QVERIFY(controllers().getController(QStringLiteral("m1")) != nullptr);
    }

    void hostOnlyWhileRecordingThisMeeting() {
        // The meeting is named before the recording starts, so that the recording flag already
        // belongs to "rec" when the controllers are asked. "else" sees the same flag, but its id
        // does not match and it is no host.
        service().currentMeetingId.set(QStringLiteral("rec"));
        service().isRecording.set(true);
        QVERIFY(controllers().getController(QStringLiteral("rec"))->isHost());
        QVERIFY(!controllers().getController(QStringLiteral("else"))->isHost());
        // The controller is dropped so that the next one is created in the paused state. A paused
        // recording has isRecording false and isPaused true, and that does not make a host.
        controllers().removeController(QStringLiteral("rec"));
        service().isRecording.set(false);
        service().isPaused.set(true);
        QVERIFY(!controllers().getController(QStringLiteral("rec"))->isHost());
    }

    // A change shows the indicator and holds it 2 s from the latest change; then it fades out.
    void stateChangesShowTheIndicator() {
        auto* controller = controllers().getController(QStringLiteral("float"));
        ui::LiveStatusIndicator indicator;
        indicator.follow(controller);
        // Following a controller is not a change in itself: nothing is held until the service's
        // state moves.
        QVERIFY(!controller->isFloatingStatusHeld());
        QCOMPARE(controller->sttState(), std::optional(STTConnectionState::disconnected));

        service().sttConnectionState.set(STTConnectionState::connecting);
        QCOMPARE(controller->sttState(), std::optional(STTConnectionState::connecting));
        QVERIFY(controller->isFloatingStatusHeld());
        // The fade in is a real-time animation, so its end is polled. The virtual clock stands
        // still meanwhile, so however long the polling takes, it uses up none of the 2 s hold.
        QTRY_COMPARE(controller->floatingValue(), 1.0);
        QVERIFY(!indicator.isHidden());
        m_timers->advance(1500);
        // The second change comes 1.5 s into the first hold and has to restart it. Without the
        // restart the hold would end 500 ms later, and the check after the next 1000 ms would
        // fail.
        service().sttConnectionState.set(STTConnectionState::connected);
        QCOMPARE(indicator.text(), QStringLiteral("Live transcription on"));
        m_timers->advance(1000);
        // 2.5 s after the first change, 1 s after the second: still shown.
        QVERIFY(controller->isFloatingStatusHeld());
        QCOMPARE(controller->floatingValue(), 1.0);
        // 1000 + 999 = 1999 ms since the second change: the last millisecond in which the hold
        // still stands. One more makes 2000 and ends it.
        m_timers->advance(999);
        QVERIFY(controller->isFloatingStatusHeld());
        m_timers->advance(1);
        QVERIFY(!controller->isFloatingStatusHeld());
        // The end of the hold only starts the fade, which again takes real time; the indicator is
        // hidden once the value is down to 0.
        QTRY_COMPARE_WITH_TIMEOUT(controller->floatingValue(), 0.0, 3000);
        QVERIFY(indicator.isHidden());
    }

    // The indicator says what the recording does: "recording continues" only while this
    // meeting records here, the paused time while the user has it paused (whatever the stream
    // does), and nothing about a recording once there is none, in either language.
    void indicatorSaysWhatTheRecordingDoes_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("recordingMeeting");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("paused");
        // The stream state travels through the table as an int and is cast back to the enum where
        // the test sets it on the service.
        QTest::addColumn<int>("stream");
        QTest::addColumn<QString>("text");
        const int down = int(STTConnectionState::disconnected);
        const int failed = int(STTConnectionState::error);
        const int up = int(STTConnectionState::connected);
        const int connecting = int(STTConnectionState::connecting);
        const QString en = QStringLiteral("en");
        const QString ko = QStringLiteral("ko");
        // The same id the test asks a controller for, so a row with it records the followed
        // meeting, and a row with "other" records a different one.
        const QString here = QStringLiteral("live");
        const QString continues = QStringLiteral("Live transcription paused · recording continues");
        QTest::newRow("recording, stream down") << en << here << true << false << down << continues;
        QTest::newRow("recording, stream failed")
            << en << here << true << false << failed << continues;
        QTest::newRow("recording, stream up")
            << en << here << true << false << up << QStringLiteral("Live transcription on");
        QTest::newRow("recording, connecting")
            << en << here << true << false << connecting
            << QStringLiteral("Connecting to live transcription…");
        QTest::newRow("paused by the user")
            << en << here << false << true << down << QStringLiteral("Paused • 01:15");
        // The stream is still connected here, yet the text is the paused time: the pause is looked
        // at before the stream.
        QTest::newRow("paused, a stream still up")
            << en << here << false << true << up << QStringLiteral("Paused • 01:15");
        // An empty meeting id makes the test leave currentMeetingId as the fresh service has it,
        // so no meeting is recorded at all.
        QTest::newRow("stopped") << en << QString() << false << false << down
                                 << QStringLiteral("Live transcription off");
        // The service is recording, but a different meeting, so the followed one must not claim
        // that its recording continues.
        QTest::newRow("another meeting records")
            << en << QStringLiteral("other") << true << false << down
            << QStringLiteral("Live transcription off");
        QTest::newRow("another meeting paused") << en << QStringLiteral("other") << false << true
                                                << down << QStringLiteral("Live transcription off");
        QTest::newRow("Korean: recording, stream down")
            << ko << here << true << false << down
            << QStringLiteral("실시간 스크립트 일시정지 · 녹음은 계속돼요");
        // The clock part is the same in both languages; only the words around it are translated.
        QTest::newRow("Korean: paused by the user")
            << ko << here << false << true << down << QStringLiteral("일시정지됨 • 01:15");
        QTest::newRow("Korean: stopped")
            << ko << QString() << false << false << down << QStringLiteral("실시간 스크립트 꺼짐");
    }
    void indicatorSaysWhatTheRecordingDoes() {
        QFETCH(QString, language);
        QFETCH(QString, recordingMeeting);
        QFETCH(bool, recording);
        QFETCH(bool, paused);
        QFETCH(int, stream);
        QFETCH(QString, text);
        l10n::Localization localization;
        // The language is set before the indicator is made, and the localization is declared first
        // so that it outlives the indicator that was given its address.
        localization.setAppLocale(QLocale(language));
        ui::LiveStatusIndicator indicator(&localization);
        // The indicator follows before any value is set, so the text checked at the end has come
        // from it reacting to changes and not from a first reading of a finished state.
        indicator.follow(controllers().getController(QStringLiteral("live")));
        // As the engine goes through it: recording first, then the user's pause, which stops
        // the clock and the stream.
        if (!recordingMeeting.isEmpty())
            service().currentMeetingId.set(recordingMeeting);
        // 75 s is 1 minute and 15 seconds, shown as 01:15 in the paused rows. The other rows set
        // it too, and their texts must not show it.
        service().elapsedSeconds.set(75);
        // A paused row starts out as recording as well, since a pause can only follow a recording.
        service().isRecording.set(recording || paused);
        service().sttConnectionState.set(STTConnectionState(stream));
        if (paused) {
            // isPaused goes up before isRecording goes down, so there is no moment in between with
            // both flags false, which would look like a stopped recording.
            service().isPaused.set(true);
            service().isRecording.set(false);
        }
        QCOMPARE(indicator.text(), text);
    }

    // A pause while the stream was already down changes no stream state: the indicator still
    // comes up to say that the recording stopped taking audio, and goes again after its hold.
    void aPauseWithTheStreamDownShowsTheIndicator() {
        // The recording is already running when the controller is created, so its start is not a
        // change the controller sees, and the hold is still off when the pause comes.
        service().currentMeetingId.set(QStringLiteral("down"));
        service().isRecording.set(true);
        auto* controller = controllers().getController(QStringLiteral("down"));
        ui::LiveStatusIndicator indicator;
        indicator.follow(controller);
        QVERIFY(!controller->isFloatingStatusHeld());
        QCOMPARE(indicator.text(),
                 QStringLiteral("Live transcription paused · recording continues"));
        // 3725 = 3600 + 2 * 60 + 5, so the text gains an hours part: 01:02:05. Below an hour it
        // has minutes and seconds only, as with 01:15 in the table.
        service().elapsedSeconds.set(3725);
        service().isPaused.set(true);
        service().isRecording.set(false);
        QVERIFY(controller->isFloatingStatusHeld());
        QTRY_COMPARE(controller->floatingValue(), 1.0);
        QCOMPARE(indicator.text(), QStringLiteral("Paused • 01:02:05"));
        // Moves the virtual clock by the whole hold at once; the fade that follows is awaited in
        // real time.
        m_timers->advance(ui::TranscriptionBatchController::kFloatingHoldMs);
        QTRY_COMPARE_WITH_TIMEOUT(controller->floatingValue(), 0.0, 3000);
        // Resuming clears the pause before it sets the recording flag again. The stream has not
        // moved during all this, so it is the recording's own change that brings the indicator
        // back.
        service().isPaused.set(false);
        service().isRecording.set(true);
        QVERIFY(controller->isFloatingStatusHeld());
        QCOMPARE(indicator.text(),
                 QStringLiteral("Live transcription paused · recording continues"));
    }

    void autoScrollFollowsTheFiftyPixelRule() {
        auto* controller = controllers().getController(QStringLiteral("scroll"));
        QPlainTextEdit list;
        list.resize(300, 200);
        QStringList lines;
        // 400 lines in a view 200 pixels high leave a long way to scroll. The vertical bar of a
        // QPlainTextEdit counts in lines, so its maximum stays well above the 200 checked below,
        // and the positions 50 and 51 before the end exist.
        for (int i = 0; i < 400; ++i)
            lines << QStringLiteral("line %1").arg(i);
        list.setPlainText(lines.join(QLatin1Char('\n')));
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        controller->attachScrollArea(&list);
        QScrollBar* bar = list.verticalScrollBar();
        QVERIFY(bar->maximum() > 200);
        bar->setValue(bar->maximum());

        // The user scrolls 51 px away from the end: new text no longer scrolls.
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        // The step action just before emits actionTriggered, as a user's own scrolling does, while
        // setValue() alone emits only valueChanged. Together they stand for a user who ends up 51
        // before the end, one past the limit.
        bar->setValue(bar->maximum() - 51);
        QVERIFY(controller->isUserScrolling());
        QVERIFY(!controller->isAutoScrollEnabled());
        const int held = bar->value();
        list.appendPlainText(QStringLiteral("new words"));
        // The list does not get its text from the service: the line is appended by hand, and
        // setting the transcript is what tells the controller that new words came.
        service().transcriptText.set(QStringLiteral("new words"));
        // That something does not happen cannot be polled for, so the test gives a scroll 400 ms
        // to show itself before it compares the position.
        QTest::qWait(400);
        QCOMPARE(bar->value(), held);

        // Back within 50 px: auto-scroll resumes and new text goes to the end.
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        // Exactly 50 still counts as being at the end, so the limit is inclusive.
        bar->setValue(bar->maximum() - 50);
        QVERIFY(controller->isAutoScrollEnabled());
        QVERIFY(!controller->isUserScrolling());
        list.appendPlainText(QStringLiteral("more words"));
        service().transcriptText.set(QStringLiteral("more words"));
        // Both sides are read again on each poll, since the appended line has moved the maximum.
        QTRY_COMPARE(bar->value(), bar->maximum());
    }

    void scrollWithoutAListIsIgnored() {
        auto* controller = controllers().getController(QStringLiteral("nolist"));
        controller->handleScrollEvent();
        controller->scrollToBottom();
        // New text is the other way into a scroll, and the wait after it runs the event loop so
        // that deferred work gets its turn without a list. Auto-scroll must still be on
        // afterwards.
        service().transcriptText.set(QStringLiteral("text"));
        QTest::qWait(50);
        QVERIFY(controller->isAutoScrollEnabled());
    }

    void openLinkOpensOnlyWebLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.com/page" << true;
        QTest::newRow("http") << "http://example.com" << true;
        QTest::newRow("linkedin profile") << "https://www.linkedin.com/in/jane-doe/" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        // The scheme decides, not the words after it: a link that names a known site under its own
        // scheme is refused.
        QTest::newRow("custom scheme") << "linkedin://in/jane" << false;
        QTest::newRow("no scheme") << "example.com" << false;
        QTest::newRow("mail address") << "mailto:jane@example.com" << true;
        // A mail link may not carry a subject, a body or more recipients.
        QTest::newRow("mail with query") << "mailto:jane@example.com?cc=x@y.io" << false;
        QTest::newRow("mail, two addresses") << "mailto:a@b.io,c@d.io" << false;
        QTest::newRow("empty") << "" << false;
    }
    void openLinkOpensOnlyWebLinks() {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        ui::LinkUtils links;
        QList<QUrl> handed;
        // The opener stands in for the desktop, so no browser starts. It reports success for
        // whatever it gets, so a false from openLink can only come from the link check.
        links.setOpener([&handed](const QUrl& url) {
            handed << url;
            return true;
        });
        QCOMPARE(links.openLink(link), opened);
        // A refused link must not reach the opener at all; the return value alone would not show
        // that.
        QCOMPARE(handed.size(), opened ? 1 : 0);
    }

    void openLinkReportsWhatTheDesktopCouldNotOpen() {
        ui::LinkUtils links;
        // The https link passes the check, so the false comes from the opener and has to be handed
        // on to the caller.
        links.setOpener([](const QUrl&) { return false; });
        QVERIFY(!links.openLink(QStringLiteral("https://example.com")));
    }

    void domainMatchesOnlyItselfAndNamesUnderIt_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("matches");
        QTest::newRow("itself") << "linkedin.com" << true;
        QTest::newRow("under it") << "www.linkedin.com" << true;
        QTest::newRow("case") << "WWW.LinkedIn.com" << true;
        // Ends with the same letters but has no dot before them, so a plain comparison of endings
        // would wrongly match it.
        QTest::newRow("longer name") << "notlinkedin.com" << false;
        QTest::newRow("as a prefix") << "linkedin.com.evil.io" << false;
        QTest::newRow("inside") << "evil-linkedin.com" << false;
    }
    void domainMatchesOnlyItselfAndNamesUnderIt() {
        QFETCH(QString, host);
        QFETCH(bool, matches);
        QCOMPARE(ui::LinkUtils::hostMatches(host, QStringLiteral("linkedin.com")), matches);
    }

    void linkedinIdComesFromTheProfilePath_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("id");
        // Unlike openLink, the id is also found in an address typed without a scheme.
        QTest::newRow("no scheme") << "linkedin.com/in/jane-doe"
                                   << "jane-doe";
        QTest::newRow("trailing slash") << "https://www.linkedin.com/in/jane-doe/"
                                        << "jane-doe";
        QTest::newRow("query") << "https://www.linkedin.com/in/jane-doe?trk=x"
                               << "jane-doe";
        // The id is the one path segment after /in/; further segments, a trailing slash and a
        // query are left out.
        QTest::newRow("deeper path") << "https://linkedin.com/in/jane-doe/details/"
                                     << "jane-doe";
        QTest::newRow("company page") << "https://www.linkedin.com/company/acme"
                                      << "";
        QTest::newRow("other host") << "https://example.com/in/jane-doe"
                                    << "";
        // The path has the right form, but the host only begins with the domain, so the host check
        // applies here too and the id is empty.
        QTest::newRow("look-alike host") << "https://linkedin.com.evil.io/in/jane"
                                         << "";
    }
    void linkedinIdComesFromTheProfilePath() {
        QFETCH(QString, url);
        QFETCH(QString, id);
        QCOMPARE(ui::LinkUtils::extractLinkedinId(url), id);
    }
};

// Supplies main() with a QApplication, which the indicator and the text list need. The moc file is
// included after it because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestUiTranscription)
#include "test_ui_transcription.moc"
