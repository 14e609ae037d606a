// The roads of a recording that a whole meeting seldom takes, each taken as a person takes it on
// the real program: the host leaves a room while recording and cancels the recording there; a
// recording whose upload the backend refused is sent once by its retry when the backend answers
// again; the program asked to end while its recording's conversion outlasts the quit, which the
// next start sends; back on the player while the recording plays and its transcript is still
// being made.
// The program runs on a virtual display of the test's own against a backend of its own, under
// umask 000, and what it leaves in its data folder after those runs is its user's alone. Pictures
// of each step: build/screenshots/recording-paths-<n>-<step>.png.
#include "end_to_end_signup.h"
#include "owner_only_files.h"
#include "support/real_work.h"

#include <QStandardPaths>

namespace {

// The id of the meeting the program made current last; empty when it made none.
QString lastCurrentMeeting(const QString& log) {
    const QString mark = QStringLiteral("Set current meeting: ");
    const qsizetype at = log.lastIndexOf(mark);
    if (at < 0)
        return {};
    return log.mid(at + mark.size()).section(QLatin1Char(' '), 0, 0).trimmed();
}

// The messages with that id the backend was asked to send.
int sendsOf(LocalBackend& backend, const QString& messageId) {
    int count = 0;
    for (const auto& request : sentRequests<SendMeetingMessageRequest>(
             backend, QStringLiteral("/ApiService/SendMeetingMessage")))
        count += text(request.meetingmessage().id()) == messageId ? 1 : 0;
    return count;
}

} // namespace

class RecordingPathsEndToEndTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    QTemporaryDir m_dir;
    VirtualDisplay m_display;
    QString m_uid;

    QString startInShell(Program& program, Person& person,
                         const QProcessEnvironment& extra = QProcessEnvironment()) {
        const QString started =
            program.start(*m_backend, m_dir.path(), m_display.name(), {}, extra);
        if (!started.isEmpty())
            return started;
        person.watch([&program] { return program.isRunning(); });
        return waitForShell(program, person);
    }

    // Starts the program in its shell and records a new meeting from the microphone the sound
    // names; empty, or what did not come.
    QString startNewRecording(Program& program, Person& person, const QProcessEnvironment& sound) {
        if (const QString shell = startInShell(program, person, sound); !shell.isEmpty())
            return shell;
        if (!clickControl(program, person, QStringLiteral("createMeetingButton")))
            return QStringLiteral("cannot click the create button");
        if (!program.waitForLog(QStringLiteral("Message ID: ")))
            return QStringLiteral("the new meeting's room did not start recording");
        return {};
    }

    QString audioFolder(const QString& meetingId) const {
        return m_dir.path() + QStringLiteral("/data/documents/audio/") + meetingId;
    }

    // The files of a message in its meeting's audio folder.
    QStringList filesOf(const QString& meetingId, const QString& messageId) const {
        return QDir(audioFolder(meetingId))
            .entryList({messageId + QStringLiteral("*")}, QDir::Files);
    }

private slots:
    void initTestCase() {
        // Every file and folder the test, the program and its children make would be open to
        // everybody but for the program's own care.
        ::umask(0);
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(screenshotDir()));
        error = m_display.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void newcomerSignsUp() {
        signUpNewcomer(*m_backend, m_dir.path(), m_display.name(), &m_uid,
                       QStringLiteral("recording-paths-signup"));
    }

    // The host goes back in the room while recording: the room asks first; "No" keeps the
    // recording, "Yes" cancels it and closes the room. Nothing of the recording is uploaded, sent
    // or kept on the disk, the meeting is ended, and the note written during the recording stays;
    // the next start finds nothing of the recording to rescue.
    void cancelsARecordingByGoingBack() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        HeardSpeech speech;
        const QString speechError = speech.start(60.0);
        QVERIFY2(speechError.isEmpty(), qPrintable(speechError));
        const QString note = QStringLiteral("Kept through the cancel");
        QString meetingId;
        QString messageId;
        {
            Program program;
            Person person(m_display.name(), m_dir.path(), QStringLiteral("recording-paths-cancel"));
            const auto why = failureReporter(program, person);
            const QString started = startNewRecording(program, person, speech.environment());
            STEP(started.isEmpty(), started);
            messageId = lastMessageId(program.log());
            meetingId = lastCurrentMeeting(program.log());
            STEP(!meetingId.isEmpty(), QStringLiteral("the program named no current meeting"));
            STEP(waitForControl(program, person, QStringLiteral("barStopButton")),
                 QStringLiteral("the live-transcript bar shows no stop button while recording"));

            // A note while it records.
            STEP(clickControl(program, person, QStringLiteral("roomComposer")),
                 QStringLiteral("cannot click the composer"));
            STEP(person.type(note), QStringLiteral("cannot type the note"));
            STEP(clickControl(program, person, QStringLiteral("sendButton")),
                 QStringLiteral("cannot click send"));
            STEP(QTest::qWaitFor(
                     [&] {
                         for (const auto& request : sentRequests<SendMeetingMessageRequest>(
                                  *m_backend, QStringLiteral("/ApiService/SendMeetingMessage")))
                             if (text(request.meetingmessage().text()) == note)
                                 return true;
                         return false;
                     },
                     kStepTimeoutMs),
                 QStringLiteral("the note did not reach the backend"));
            STEP(QTest::qWaitFor([&] { return !filesOf(meetingId, messageId).isEmpty(); },
                                 kStepTimeoutMs),
                 QStringLiteral("the recording wrote nothing"));
            person.keep(QStringLiteral("recording"));

            // Back, from the composer that has the keyboard: the room asks; "No" keeps it.
            STEP(clickControl(program, person, QStringLiteral("roomComposer")) &&
                     person.keys({QStringLiteral("Escape")}),
                 QStringLiteral("cannot press Esc in the room"));
            STEP(waitForControl(program, person, QStringLiteral("recordingInProgressDialog")),
                 QStringLiteral("back while recording did not ask: ") +
                     controlNames(program, person));
            (void)person.lookUntil([](const QImage&) { return true; });
            person.keep(QStringLiteral("asked"));
            STEP(clickControl(program, person, QStringLiteral("dialogButton1")),
                 QStringLiteral("the question shows no \"No\""));
            STEP(QTest::qWaitFor(
                     [&] {
                         return !program.control(person.window(),
                                                 QStringLiteral("recordingInProgressDialog"));
                     },
                     kStepTimeoutMs),
                 QStringLiteral("\"No\" did not close the question"));
            STEP(waitForControl(program, person, QStringLiteral("barStopButton")) &&
                     !program.log().contains(QStringLiteral("[STOP] Recording cancelled")),
                 QStringLiteral("\"No\" did not keep the recording"));
            person.keep(QStringLiteral("kept"));

            // The Back key asks again; "Yes" cancels and closes the room.
            STEP(clickControl(program, person, QStringLiteral("roomComposer")) &&
                     person.keys({QStringLiteral("alt+Left")}),
                 QStringLiteral("cannot press the Back key in the room"));
            STEP(clickControl(program, person, QStringLiteral("dialogButton2")),
                 QStringLiteral("the Back key did not ask: ") + controlNames(program, person));
            STEP(program.waitForLog(QStringLiteral("[STOP] Recording cancelled: no upload for ") +
                                    messageId),
                 QStringLiteral("\"Yes\" did not cancel the recording"));
            STEP(waitForControl(program, person, QStringLiteral("meetingViewEmpty")),
                 QStringLiteral("the room stayed open after the cancel: ") +
                     controlNames(program, person));
            (void)person.lookUntil([](const QImage&) { return true; });
            person.keep(QStringLiteral("cancelled"));
            STEP(QTest::qWaitFor([&] { return filesOf(meetingId, messageId).isEmpty(); },
                                 kStepTimeoutMs),
                 QStringLiteral("the cancelled recording left files: ") +
                     filesOf(meetingId, messageId).join(QLatin1Char(' ')));
            bool ended = false;
            STEP(QTest::qWaitFor(
                     [&] {
                         for (const auto& request : sentRequests<ChangeMeetingStatusRequest>(
                                  *m_backend, QStringLiteral("/ApiService/ChangeMeetingStatus")))
                             ended |= text(request.meetingid()) == meetingId &&
                                      request.status() == EMS_ENDED;
                         return ended;
                     },
                     kStepTimeoutMs),
                 QStringLiteral("the cancel did not end the meeting"));
            STEP(sendsOf(*m_backend, messageId) == 0,
                 QStringLiteral("the cancelled recording was sent"));
            program.terminate();
        }

        // The next start rescues nothing of it; the room shows the note and no recording.
        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("recording-paths-after"));
        const auto why = failureReporter(program, person);
        const QString shell = startInShell(program, person);
        STEP(shell.isEmpty(), shell);
        STEP(handOverLink(*m_backend, m_dir.path(), m_display.name(),
                          QStringLiteral("mavunt://record/open?mid=") + meetingId,
                          QProcessEnvironment()) &&
                 program.waitForLog(QStringLiteral("Set current meeting: ") + meetingId),
             QStringLiteral("the meeting's link did not open its room"));
        STEP(waitForControl(program, person, QStringLiteral("noteBubble")),
             QStringLiteral("the room lost the note: ") + controlNames(program, person));
        STEP(program.waitForLog(QStringLiteral("[MeetingRoom] 📊 Total files scanned")),
             QStringLiteral("the room's clean-up did not run"));
        person.keep(QStringLiteral("room"));
        STEP(!program.control(person.window(), QStringLiteral("audioCard")) &&
                 sendsOf(*m_backend, messageId) == 0 && filesOf(meetingId, messageId).isEmpty(),
             QStringLiteral("the cancelled recording came back"));
        program.terminate();
    }

    // The backend cannot take the upload of a stopped recording (it answers "unavailable", as a
    // backend that is down does): the room says so, the recording stays on the disk and its
    // bubble reads "Failed" with a retry. Once the backend answers again, the retry uploads and
    // sends it, once; the next start sends nothing more.
    void sendsAFailedRecordingOnceTheBackendAnswersAgain() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        HeardSpeech speech;
        const QString speechError = speech.start(60.0);
        QVERIFY2(speechError.isEmpty(), qPrintable(speechError));
        const QString upload = QStringLiteral("/mavunt.cloud.Storage/Upload");
        const auto uploads = [&] {
            const auto made = m_backend->control().journal(upload);
            return made ? made->size() : qsizetype(0);
        };
        QString meetingId;
        QString messageId;
        {
            Program program;
            Person person(m_display.name(), m_dir.path(), QStringLiteral("recording-paths-failed"));
            const auto why = failureReporter(program, person);
            const QString started = startNewRecording(program, person, speech.environment());
            STEP(started.isEmpty(), started);
            QElapsedTimer clock;
            clock.start();
            messageId = lastMessageId(program.log());
            meetingId = lastCurrentMeeting(program.log());
            STEP(waitForControl(program, person, QStringLiteral("barStopButton")),
                 QStringLiteral("the live-transcript bar shows no stop button while recording"));
            STEP(m_backend->control().scriptStatus(upload, 14, QStringLiteral("down"), 1000).ok(),
                 QStringLiteral("cannot make the backend refuse uploads"));
            // Long enough to be kept: the wait is the recording itself.
            QTest::qWait(int(std::max<qint64>(0, 8000 - clock.elapsed())));
            STEP(clickControl(program, person, QStringLiteral("barStopButton")),
                 QStringLiteral("cannot click stop"));
            STEP(program.waitForLog(
                     QStringLiteral("[MeetingRoom] Toast: Failed to upload recording")),
                 QStringLiteral("the room did not say the upload failed"));
            const std::optional<Control> retry =
                waitForControl(program, person, QStringLiteral("statusRetry"));
            STEP(retry, QStringLiteral("the failed recording offers no retry: ") +
                            controlNames(program, person));
            (void)person.lookUntil([](const QImage&) { return true; });
            person.keep(QStringLiteral("failed"));
            STEP(sendsOf(*m_backend, messageId) == 0 && !filesOf(meetingId, messageId).isEmpty(),
                 QStringLiteral("the failed recording was sent, or its file is gone"));

            // The backend answers again; the retry sends it.
            STEP(m_backend->control().clearScripts().ok(),
                 QStringLiteral("cannot let the backend take uploads again"));
            const qsizetype refused = uploads();
            STEP(person.click(retry->rect.center()), QStringLiteral("cannot click the retry"));
            STEP(
                QTest::qWaitFor([&] { return sendsOf(*m_backend, messageId) > 0; }, kStepTimeoutMs),
                QStringLiteral("the retry did not send the recording"));
            STEP(uploads() == refused + 1,
                 QStringLiteral("the retry uploaded %1 times").arg(uploads() - refused));
            STEP(QTest::qWaitFor(
                     [&] {
                         return !program.control(person.window(), QStringLiteral("statusRetry"));
                     },
                     kStepTimeoutMs),
                 QStringLiteral("the bubble still offers a retry after the send"));
            (void)person.lookUntil([](const QImage&) { return true; });
            person.keep(QStringLiteral("sent"));
            program.terminate();
        }

        // The next start and the room's checks send nothing more.
        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("recording-paths-resent"));
        const auto why = failureReporter(program, person);
        const QString shell = startInShell(program, person);
        STEP(shell.isEmpty(), shell);
        STEP(handOverLink(*m_backend, m_dir.path(), m_display.name(),
                          QStringLiteral("mavunt://record/open?mid=") + meetingId,
                          QProcessEnvironment()) &&
                 program.waitForLog(QStringLiteral("Set current meeting: ") + meetingId),
             QStringLiteral("the meeting's link did not open its room"));
        STEP(waitForControl(program, person, QStringLiteral("audioCard")),
             QStringLiteral("the room shows no recording: ") + controlNames(program, person));
        STEP(program.waitForLog(QStringLiteral("[MeetingRoom] 📊 Total files scanned")),
             QStringLiteral("the room's clean-up did not run"));
        person.keep(QStringLiteral("room"));
        STEP(sendsOf(*m_backend, messageId) == 1 &&
                 !program.control(person.window(), QStringLiteral("statusRetry")),
             QStringLiteral("the recording was sent %1 times").arg(sendsOf(*m_backend, messageId)));
        program.terminate();
    }

    // The system asks the program to end while it records, and the recording's conversion
    // outlasts the quit's limit (a slow FFmpeg stands in for a long meeting): the program leaves
    // the conversion and ends cleanly, with freed memory filled so that a use of it does not pass
    // unseen; the next start sends the recording, once.
    void sendsARecordingWhoseConversionOutlastsTheQuit() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        QVERIFY2(!ffmpeg.isEmpty(), "FFmpeg is needed (scripts/install-deps)");
        // Only the recording's own conversion (into "<message id>.ogg.part") is slow, far past
        // the quit's 10 s and within FFmpeg's own limit for the recording.
        QTemporaryDir slowBin;
        QVERIFY(slowBin.isValid());
        {
            QFile script(slowBin.filePath(QStringLiteral("ffmpeg")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\ncase \"$*\" in *.ogg.part*) sleep 25 ;; esac\nexec '" +
                         QFile::encodeName(ffmpeg) + "' \"$@\"\n");
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner));
        }
        HeardSpeech speech;
        const QString speechError = speech.start(60.0);
        QVERIFY2(speechError.isEmpty(), qPrintable(speechError));
        QProcessEnvironment slow = speech.environment();
        slow.insert(QStringLiteral("PATH"),
                    slowBin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        slow.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));
        // Without live captions the stop reaches the conversion at once, well inside the quit's
        // limit: the stop does not wait for the recogniser's last results first.
        const QString captions = QStringLiteral("/STTService/StreamTranscribe");
        QVERIFY(m_backend->control().scriptStatus(captions, 14, QStringLiteral("down"), 1000).ok());
        // Also when a step fails: the later cases want their captions.
        auto captionsBack = qScopeGuard([&] {
            // A backend that cannot be told shows in the later cases' own checks.
            (void)m_backend->control().clearScripts(captions);
        });
        QString messageId;
        {
            Program program;
            Person person(m_display.name(), m_dir.path(), QStringLiteral("recording-paths-quit"));
            const auto why = failureReporter(program, person);
            const QString started = startNewRecording(program, person, slow);
            STEP(started.isEmpty(), started);
            QElapsedTimer clock;
            clock.start();
            messageId = lastMessageId(program.log());
            STEP(waitForControl(program, person, QStringLiteral("barStopButton")),
                 QStringLiteral("the live-transcript bar shows no stop button while recording"));
            // Long enough to be kept.
            QTest::qWait(int(std::max<qint64>(0, 8000 - clock.elapsed())));
            STEP(::kill(pid_t(program.pid()), SIGTERM) == 0,
                 QStringLiteral("cannot ask the program to end"));
            STEP(program.waitForLog(QStringLiteral("[Quit] SIGTERM: stopping the recording")),
                 QStringLiteral("the quit did not stop the recording"));
            const QString gaveUp =
                QStringLiteral("[Quit] Quitting while the recording's stop still runs");
            STEP(program.waitForLog(gaveUp),
                 QStringLiteral("the quit did not give up on the stop"));
            const qsizetype converting = program.log().indexOf(QStringLiteral("-f s16le"));
            STEP(converting >= 0 && converting < program.log().indexOf(gaveUp),
                 QStringLiteral("the quit gave up before the conversion began"));
            STEP(program.waitForEnd(), QStringLiteral("the program did not end after its quit"));
            STEP(!program.crashed() && program.exitCode() == 0,
                 QStringLiteral("the program did not end cleanly (code %1)")
                     .arg(program.crashed() ? -1 : program.exitCode()));
            STEP(sendsOf(*m_backend, messageId) == 0,
                 QStringLiteral("the recording was sent before its conversion ended"));
        }

        captionsBack.dismiss();
        QVERIFY(m_backend->control().clearScripts(captions).ok());

        // The next start finishes the recording and sends it, once.
        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("recording-paths-requit"));
        const auto why = failureReporter(program, person);
        const QString shell = startInShell(program, person);
        STEP(shell.isEmpty(), shell);
        STEP(QTest::qWaitFor([&] { return sendsOf(*m_backend, messageId) > 0; }, kStepTimeoutMs),
             QStringLiteral("the next start did not send the recording"));
        STEP(sendsOf(*m_backend, messageId) == 1,
             QStringLiteral("the recording was sent %1 times").arg(sendsOf(*m_backend, messageId)));
        program.terminate();
        STEP(!program.isRunning() && !program.crashed() && program.exitCode() == 0,
             QStringLiteral("the next start did not end cleanly"));
    }

    // Back on the player while its recording plays and the backend still makes the recording's
    // transcript, then once more when it is made: each time the player goes and the program
    // lives on. MAVUNT_PLAYER_BACK_ROUNDS sets the rounds before the transcript is awaited (three
    // unless told; on a quick machine some of them come after it), and
    // MAVUNT_PLAYER_RECORD_SECONDS the recording's length (20 unless told; a longer one keeps
    // the backend's transcript busy for more rounds).
    void backOnThePlayerWhileItsTranscriptIsMade() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        const int rounds = qEnvironmentVariableIsSet("MAVUNT_PLAYER_BACK_ROUNDS")
                               ? qEnvironmentVariableIntValue("MAVUNT_PLAYER_BACK_ROUNDS")
                               : 3;
        const int recordSeconds = qEnvironmentVariableIsSet("MAVUNT_PLAYER_RECORD_SECONDS")
                                      ? qEnvironmentVariableIntValue("MAVUNT_PLAYER_RECORD_SECONDS")
                                      : 20;
        HeardSpeech speech;
        const QString speechError = speech.start(recordSeconds + 40.0);
        QVERIFY2(speechError.isEmpty(), qPrintable(speechError));
        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("recording-paths-player"));
        const auto why = failureReporter(program, person);
        const QString started = startNewRecording(program, person, speech.environment());
        STEP(started.isEmpty(), started);
        QElapsedTimer clock;
        clock.start();
        const QString messageId = lastMessageId(program.log());
        STEP(waitForControl(program, person, QStringLiteral("barStopButton")),
             QStringLiteral("the live-transcript bar shows no stop button while recording"));
        // Long enough that its transcript takes the backend a while.
        QTest::qWait(int(std::max<qint64>(0, qint64(recordSeconds) * 1000 - clock.elapsed())));
        STEP(clickControl(program, person, QStringLiteral("barStopButton")),
             QStringLiteral("cannot click stop"));
        STEP(QTest::qWaitFor([&] { return sendsOf(*m_backend, messageId) > 0; }, kStepTimeoutMs),
             QStringLiteral("the recording was not sent"));

        // The summary is made of the transcript: its bubble tells the transcript is there.
        const auto made = [&] {
            return program.control(person.window(), QStringLiteral("summaryBubble")).has_value();
        };
        int whileMade = 0;
        // The last round comes once the transcript is made.
        for (int round = 0; round <= rounds; ++round) {
            if (round == rounds) {
                STEP(QTest::qWaitFor([&] { return made() || !program.isRunning(); },
                                     kRecognitionWaitMs) &&
                         program.isRunning(),
                     QStringLiteral("the recording's transcript never reached the room"));
            }
            const bool madeBefore = made();
            // The card moves when the summary's bubble comes below it: clicked until the
            // player opens.
            STEP(QTest::qWaitFor(
                     [&] {
                         const std::optional<Control> card =
                             waitForControl(program, person, QStringLiteral("audioCard"));
                         return (card && person.click(card->rect.center()) &&
                                 waitForControl(program, person,
                                                QStringLiteral("audioPlayerTabs"))) ||
                                !program.isRunning();
                     },
                     kStepTimeoutMs) &&
                     program.isRunning(),
                 QStringLiteral("round %1: the player did not open: ").arg(round) +
                     controlNames(program, person));
            // Before its transcript is made the player opens on its live captions: the
            // controls are on the first tab.
            const std::optional<Control> tabs =
                waitForControl(program, person, QStringLiteral("audioPlayerTabs"));
            STEP(tabs && person.click(QPoint(tabs->rect.left() + tabs->rect.width() / 4,
                                             tabs->rect.center().y())),
                 QStringLiteral("round %1: cannot click the transcription tab").arg(round));
            STEP(waitForControl(program, person, QStringLiteral("playbackPosition")),
                 QStringLiteral("round %1: the player shows no controls: ").arg(round) +
                     controlNames(program, person));
            STEP(clickControl(program, person, QStringLiteral("playPause")),
                 QStringLiteral("round %1: the player shows no play button").arg(round));
            // Playing: the position moves past the start.
            STEP(QTest::qWaitFor(
                     [&] {
                         const QStringList shown =
                             textsOf(program, person, QStringLiteral("playbackPosition"));
                         return (!shown.isEmpty() && !shown.front().isEmpty() &&
                                 shown.front() != QLatin1String("00:00")) ||
                                !program.isRunning();
                     },
                     kStepTimeoutMs) &&
                     program.isRunning(),
                 QStringLiteral("round %1: the recording did not play").arg(round));
            if (round == 0) {
                (void)person.lookUntil([](const QImage&) { return true; });
                person.keep(QStringLiteral("playing"));
            }
            // The player's own back button: the one above its tabs.
            std::optional<Control> back;
            for (const Control& shown : program.controls(person.window())) {
                if (tabs && shown.name == QLatin1String("appBarBackButton") &&
                    shown.rect.bottom() <= tabs->rect.top() &&
                    shown.rect.left() >= tabs->rect.left() - 40 &&
                    shown.rect.right() <= tabs->rect.right())
                    back = shown;
            }
            STEP(back && person.click(back->rect.center()),
                 QStringLiteral("round %1: cannot click the player's back button").arg(round));
            STEP(QTest::qWaitFor(
                     [&] {
                         return !program.control(person.window(),
                                                 QStringLiteral("audioPlayerTabs")) ||
                                !program.isRunning();
                     },
                     kStepTimeoutMs) &&
                     program.isRunning(),
                 QStringLiteral("round %1: back did not close the player, or the program ended")
                     .arg(round));
            whileMade += madeBefore ? 0 : 1;
            qInfo("round %d: back %s the transcript was made", round,
                  madeBefore ? "after" : "while");
        }
        qInfo("%d of %d rounds went back while the transcript was made", whileMade, rounds + 1);
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("after"));
        program.terminate();
    }

    // After a sign-up, recordings cancelled, failed and sent, and several starts: every file the
    // program wrote in its data folder is 0600 and every folder 0700.
    void leavesItsDataToItsUserAlone() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        const QString problems = dataFolderProblems(m_dir.path() + QStringLiteral("/data"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

QTEST_MAIN(RecordingPathsEndToEndTest)
#include "test_recording_paths_end_to_end.moc"
