// A newcomer's way in, taken on the real program as a person takes it. The program runs as a
// process of its own on a virtual display of the test's own, from a fresh data folder, against a
// backend of the test's own, and is driven only through the display's keyboard and mouse
// (xdotool). Where a person would click, the place is found in the picture of the window. What
// each step did is read from outside: the backend's outbox, journal and stored user, the
// program's log, and the pictures of the window, saved as
// build/screenshots/signup-program-<n>-<step>.png.
#include "end_to_end_signup.h"

// The cases run in the order they are declared and build on each other. The sign-up fills m_dir
// with the data folder that the later starts reuse and sets m_signedUp and m_uid; the live-screen
// case leaves a recording for the player and the search. The usual shape is to prepare the
// backend, start a Program, drive it through a Person, and read the effect from the log, the
// widget map, the picture or the backend. The log-out comes last, because it ends the sign-in the
// others need.
class SignUpEndToEndTest : public QObject {
    Q_OBJECT

private:
    // One backend serves all the cases, so meetings, settings and users pile up from case to case.
    // Cases that count requests therefore empty the journal first, and cases that look for a
    // meeting use its id or its title.
    std::unique_ptr<LocalBackend> m_backend;
    // The data folder lives here for the whole class. Starting the program on the same path is
    // what brings the newcomer back signed in, so a case that needs the shell must pass this path
    // and not a folder of its own.
    QTemporaryDir m_dir;
    VirtualDisplay m_display;
    // The newcomer got into the shell; the restarts start from there.
    bool m_signedUp = false;
    // The newcomer's user id, as the backend stored it at the sign-up: the program's user.
    QString m_uid;
    // The recording the harness made into a meeting of the user's, for the player and the search,
    // and the captions the backend made of it.
    QString m_harnessMeeting;
    // This stays empty until the harness's recording has been reported as sent, and
    // playsARecordingFromItsBubble skips on that. An unfinished recording thus leads to skipped
    // cases and not to puzzling failures in the player.
    QString m_harnessMessage;
    // These are what the recogniser heard, which may differ from the sentence that was spoken. The
    // search case picks its word from here for that reason.
    QStringList m_harnessCaptions;

private slots:
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(screenshotDir()));
        // A failure picture left by an earlier run is removed, so that one found after this run
        // belongs to it.
        QFile::remove(screenshotDir() + QStringLiteral("/signup-program-failed.png"));
        error = m_display.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void newcomerSignsUpAndArrivesInTheShell() {
        QString uid;
        signUpNewcomer(*m_backend, m_dir.path(), m_display.name(), &uid);
        // A failed check inside signUpNewcomer returns from that function alone, so the case has
        // to ask whether it failed. Without this return m_signedUp would become true after a
        // broken sign-up, and the later cases would fail one by one instead of skipping.
        if (QTest::currentTestFailed())
            return;
        m_uid = uid;
        m_signedUp = true;
    }

    // The next start with the same data folder and keyring comes back in the shell, without the
    // sign-in: once after SIGTERM (above), once after the window was closed.
    void comesBackSignedInAfterARestart() {
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        // The names describe how the previous program ended, and their order is fixed by the run:
        // the sign-up's program ended by SIGTERM, and the first pass of this loop then closes its
        // own window to prepare the second.
        const QStringList endings{QStringLiteral("after-sigterm"),
                                  QStringLiteral("after-window-closed")};
        for (const QString& ending : endings) {
            Program program;
            const QString error = program.start(*m_backend, m_dir.path(), m_display.name());
            QVERIFY2(error.isEmpty(), qPrintable(error));
            Person person(m_display.name(), m_dir.path());
            // The person gets a way to ask whether the program still runs. Each case that starts a
            // program sets this up before its first wait.
            person.watch([&program] { return program.isRunning(); });
            // The reporter is made before the first STEP and takes the ending as a prefix, so a
            // failure message tells which of the two passes it came from.
            const auto why = failureReporter(program, person, ending + QStringLiteral(": "));
            STEP(useFirstWindow(program, person),
                 QStringLiteral("no window of the program appeared"));
            STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: main")),
                 QStringLiteral("the restart did not route to the shell"));
            // Reaching the main route is not enough, since a start could show the sign-in first
            // and move on from there. The log is searched from its beginning for a login route to
            // rule that out.
            STEP(!program.log().contains(QStringLiteral("route: login")),
                 QStringLiteral("the restart went through the sign-in"));
            // The shell is recognised by two things together: a window wider than 1000 pixels, and
            // more than 30 face-coloured pixels in its top left corner of 120 by 320, where the
            // sidebar shows the user's photo.
            const std::optional<QImage> seen = person.lookUntil([](const QImage& image) {
                return image.width() > 1000 &&
                       countMatching(image, QRect(0, 0, 120, 320), isFace) > 30;
            });
            STEP(seen, QStringLiteral("the shell with the user's photo did not show"));
            person.keep(QStringLiteral("restart-") + ending);
            // A figure for the start-up benchmark's notes, not a check: the shell's idle size.
            QTest::qWait(3000);
            QFile status(QStringLiteral("/proc/%1/status").arg(program.pid()));
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : status.readAll().split('\n')) {
                    // The key "VmRSS:" is six characters long, so mid(6) leaves the padded figure
                    // and trimmed() its text, such as "182344 kB". The file belongs to Linux's
                    // /proc; if it cannot be opened, the figure is just not printed.
                    if (line.startsWith("VmRSS:"))
                        qInfo("idle in the shell: %s", line.mid(6).trimmed().constData());
                }
            }

            // The first pass alone closes the window and checks the exit code. An exit code of 0
            // shows that closing the window is an orderly end, and the second pass then proves
            // that the sign-in outlived it.
            if (ending == endings.front()) {
                // The next start follows a close of the window.
                STEP(person.closeWindow(), QStringLiteral("cannot close the window"));
                STEP(program.waitForEnd(),
                     QStringLiteral("closing the window did not end the program"));
                QCOMPARE(program.exitCode(), 0);
            }
        }
    }

    // A recording started from a "mavunt://meeting/new-record" link while the microphone hears a
    // tone, ended by SIGTERM (a session's end) twenty seconds later: the program stops the
    // recording, sends it once with its whole length, and ends cleanly.
    void recordsFromALinkUntilSigterm() {
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        PulseServer pulse;
        const QString pulseError = pulse.start();
        QVERIFY2(pulseError.isEmpty(), qPrintable(pulseError));
        // The tone is fed through the pipe of the test's own sound server and is made longer than
        // the recording. Should it run out all the same, KeepSilent lets the feeder go on with
        // silence, so that the microphone does not lose its source.
        PipeFeeder feeder(pulse.pipe(), sineTone(pulse.filePath({}), 90.0, 8000.0),
                          PipeFeeder::AfterEnd::KeepSilent);
        QVERIFY(feeder.isOpen());
        feeder.start();
        QProcessEnvironment sound;
        // The same environment goes to the program and to the second starts that hand over links,
        // so both talk to the test's sound server and not to one of the desktop's.
        sound.insert(QStringLiteral("PULSE_SERVER"), pulse.address());
        const QString sendMethod = QStringLiteral("/ApiService/SendMeetingMessage");
        // The sends counted at the end must come from this case, so the journal is emptied before
        // the program starts.
        QVERIFY(m_backend->control().clearJournal().ok());

        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name(), {}, sound);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path());
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        {
            // waitForShell answers with an explanation that is empty on success. The explanation
            // is both the condition and the message of the STEP.
            const QString shell = waitForShell(program, person);
            STEP(shell.isEmpty(), shell);
        }

        // A meeting of the user's, opened by its link: the recording link then records in it.
        const QString uid = m_uid;
        BackendClient client(*m_backend);
        // The meeting is made through the backend's interface and not by clicking, because this
        // case is about the links. An empty id stands for a failure.
        const QString meetingId = createMeeting(client, uid, QStringLiteral("Link recording"));
        STEP(!meetingId.isEmpty(), QStringLiteral("cannot create the user's meeting"));
        // A link is handed over by starting the program a second time on the same data folder and
        // display; the running program then takes the link up. The lambda fixes the arguments that
        // must match the first start.
        const auto handOver = [&](const QString& link) {
            return handOverLink(*m_backend, m_dir.path(), m_display.name(), link, sound);
        };
        // The log line names the meeting's id, so it shows that this very meeting became the
        // current one. The recording link carries no id, so the next step depends on this one
        // being finished.
        STEP(handOver(QStringLiteral("mavunt://record/open?mid=") + meetingId) &&
                 program.waitForLog(QStringLiteral("Set current meeting: ") + meetingId),
             QStringLiteral("the meeting's link did not open it"));
        STEP(handOver(QStringLiteral("mavunt://meeting/new-record")),
             QStringLiteral("the second start did not hand the recording link over"));

        // The program asks before it records; the person says yes.
        const std::optional<QImage> asked = person.lookUntil([&](const QImage&) {
            // Two links have been handed over by now, so the line must be there twice; a single
            // one would still be that of the meeting's link. The picture is ignored, and lookUntil
            // serves as the polling loop.
            return program.log().count(QStringLiteral("Link from a second start")) >= 2;
        });
        STEP(asked, QStringLiteral("the question did not show"));
        // The log line can come before the question is painted. A second passes and a fresh look
        // is taken, so that the saved picture shows the question.
        QTest::qWait(1000);
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("link-record-question"));
        // The question is answered from the keyboard: two Tabs move the focus to the agreeing
        // button and the space bar presses it. A change in the dialog's tab order would make this
        // press something else.
        STEP(person.focus() && person.keys({QStringLiteral("Tab"), QStringLiteral("Tab"),
                                            QStringLiteral("space")}),
             QStringLiteral("cannot answer the question"));
        STEP(program.waitForLog(QStringLiteral("Message ID: ")),
             QStringLiteral("the recording did not start"));
        // The clock starts as soon as the message id is in the log. The time spent on the pictures
        // thus counts towards the twenty seconds: if they take 700 ms, the wait below lasts 19300
        // ms.
        QElapsedTimer recording;
        recording.start();
        const QString startedLog = program.log();
        // The id is read from the program's log and ties the outside evidence together: the same
        // id picks the request out of the journal and the recorded length out of the log.
        const QString messageId = lastMessageId(startedLog);
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("link-recording"));

        QTest::qWait(int(20000 - recording.elapsed()));
        // The signal goes straight to the process, as the end of a desktop session would send it,
        // while the recording is still running.
        STEP(::kill(pid_t(program.pid()), SIGTERM) == 0, QStringLiteral("cannot send SIGTERM"));
        STEP(program.waitForEnd(), QStringLiteral("the program did not end after SIGTERM"));
        QCOMPARE(program.exitCode(), 0);

        // The journal is read after the process has ended. Whatever the program sent on its way
        // out is in it by then, so no polling is needed.
        const auto sent = m_backend->control().journal(sendMethod);
        QVERIFY2(sent.ok(), qPrintable(sent.ok() ? QString() : sent.error().toString()));
        QList<int> seconds;
        for (const cloud::JournalEntry& entry : sent.value()) {
            SendMeetingMessageRequest request;
            QVERIFY(request.ParseFromString(entry.request()));
            // The requests are filtered by the message id, since the method also carries messages
            // of other kinds, such as the typed note of a later case.
            if (QString::fromStdString(request.meetingmessage().id()) == messageId)
                seconds << request.meetingmessage().durationseconds();
        }
        // One entry is demanded and not at least one: none means the recording was lost on the way
        // out, two mean it was sent by the stop and once more by the shutdown.
        STEP(seconds.size() == 1, QStringLiteral("the recording %1 was sent %2 times")
                                      .arg(messageId)
                                      .arg(seconds.size()));
        // About twenty seconds were recorded, and the limit of 19 leaves one second for the delay
        // between the start of the recording and the log line. The sent length is then held
        // against the recorded one, which catches a recording cut short on sending.
        const double recorded = recordedSeconds(program.log(), messageId);
        STEP(recorded >= 19 && sentLengthFits(seconds.front(), recorded),
             QStringLiteral("the sent recording lasts %1 s; it recorded %2 s")
                 .arg(seconds.front())
                 .arg(recorded, 0, 'f', 1));
    }

    // The host makes a meeting with the list's create button while the microphone hears speech:
    // its room records half a second after it shows, the host stops from the record button eight
    // seconds later, and the backend holds one sent audio message with its stored file. Run by
    // the CTest app_meeting_end_to_end after the sign-up.
    void hostRecordsFromTheCreateButton() {
        // qEnvironmentVariableIntValue returns 0 for a variable that is not set, so a plain run of
        // this program skips the case. The longer meeting cases below use the same switch.
        if (qEnvironmentVariableIntValue("MAVUNT_MEETING_END_TO_END") != 1)
            QSKIP("run by app_meeting_end_to_end");
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        // The speech is set up first because the program has to be started with its environment in
        // order to hear it.
        HeardSpeech speech;
        const QString speechError = speech.start(30.0);
        QVERIFY2(speechError.isEmpty(), qPrintable(speechError));
        QVERIFY(m_backend->control().clearJournal().ok());

        Program program;
        QString error =
            program.start(*m_backend, m_dir.path(), m_display.name(), {}, speech.environment());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path(), QStringLiteral("meeting-program"));
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        error = waitForShell(program, person);
        STEP(error.isEmpty(), error);

        std::optional<QImage> seen = waitForCreateButton(person);
        STEP(seen, QStringLiteral("the shell with the create button did not show"));
        person.keep(QStringLiteral("shell"));
        // The button's place is computed again from the picture the wait returned, so the click
        // goes to where the button was seen in that frame and not to a fixed place.
        STEP(person.click(createButton(*seen)->center()),
             QStringLiteral("cannot click the create button"));
        STEP(program.waitForLog(QStringLiteral("Message ID: ")),
             QStringLiteral("the new meeting's room did not start recording"));
        QElapsedTimer recording;
        recording.start();
        const QString startedLog = program.log();
        const QString messageId = lastMessageId(startedLog);
        // The id alone would also appear for a recording begun in another way. The text
        // "(autoStart: true)" shows that the room began to record because it was opened for that
        // purpose.
        STEP(startedLog.contains(QStringLiteral("(autoStart: true)")),
             QStringLiteral("the new meeting was not made current to record"));

        // Recording: the record button at the foot of the room is the red one lowest down.
        const auto isRed = [](QRgb pixel) {
            // The limits let shades of red through but keep out pale or mixed colours: (220, 60,
            // 50) passes, (220, 150, 150) does not, because its green and blue are not below 120.
            return qRed(pixel) > 180 && qGreen(pixel) < 120 && qBlue(pixel) < 120;
        };
        const auto recordButton = [&](const QImage& image) {
            // The search covers the lowest 70 pixels of the window from x = 340 on, clear of the
            // list on the left. In a window of 1280 by 800 this is the area from (340, 730) to
            // (1279, 799).
            return boundsOf(image, QRect(340, image.height() - 70, image.width() - 340, 70), isRed);
        };
        seen = person.lookUntil([&](const QImage& image) {
            const auto button = recordButton(image);
            // A few stray red pixels would already give bounds, so a width of more than 20 is
            // asked for before the button counts as shown.
            return button && button->width() > 20;
        });
        STEP(seen, QStringLiteral("the room shows no stop button while recording"));
        person.keep(QStringLiteral("recording"));
        // The time already spent on looking and saving is taken off the eight seconds: after 1500
        // ms the wait is 6500 ms. max() keeps it from going below zero when the look took longer
        // than that.
        QTest::qWait(int(std::max<qint64>(0, 8000 - recording.elapsed())));
        STEP(person.click(recordButton(*seen)->center()),
             QStringLiteral("cannot click the record button"));

        const QString sendMethod = QStringLiteral("/ApiService/SendMeetingMessage");
        QList<SendMeetingMessageRequest> sent;
        // The recording is sent some time after the click, so the journal is polled. The list is
        // emptied on each pass, because a pass reads the whole journal again and would otherwise
        // add the same request twice. A journal that cannot be read counts as nothing sent yet.
        STEP(QTest::qWaitFor(
                 [&] {
                     sent.clear();
                     const auto calls = m_backend->control().journal(sendMethod);
                     if (calls) {
                         for (const cloud::JournalEntry& entry : *calls) {
                             SendMeetingMessageRequest request;
                             if (request.ParseFromString(entry.request()) &&
                                 QString::fromStdString(request.meetingmessage().id()) == messageId)
                                 sent.append(request);
                         }
                     }
                     return !sent.isEmpty();
                 },
                 kStepTimeoutMs),
             QStringLiteral("the recording was not sent"));
        // The toast that tells the host it went, while it shows.
        STEP(program.waitForLog(QStringLiteral("[MeetingRoom] Toast: Recording complete")),
             QStringLiteral("the room did not say the recording was complete"));
        QTest::qWait(400); // its fade-in
        STEP(!person.look().isNull(), QStringLiteral("cannot see the window"));
        person.keep(QStringLiteral("recorded"));
        // The first poll ended with the first request it saw. Two more seconds pass and the
        // journal is counted afresh, so that a second send of the same recording has the time to
        // show up.
        QTest::qWait(2000);
        const auto calls = m_backend->control().journal(sendMethod);
        QVERIFY(calls.ok());
        int sends = 0;
        for (const cloud::JournalEntry& entry : *calls) {
            SendMeetingMessageRequest request;
            if (request.ParseFromString(entry.request()) &&
                QString::fromStdString(request.meetingmessage().id()) == messageId)
                ++sends;
        }
        STEP(sends == 1, QStringLiteral("the recording was sent %1 times").arg(sends));
        const PMeetingMessage& message = sent.first().meetingmessage();
        // The storage path must be filled in the request itself, which shows that the file was
        // stored before the message naming it went out.
        STEP(message.type() == MT_AUDIO && !message.storagepath().empty(),
             QStringLiteral("the message is no audio message with its stored file"));
        const double recorded = recordedSeconds(program.log(), messageId);
        // The stop came about eight seconds after the id was logged, so seven is the lower limit
        // for the recorded length, with one second of slack.
        STEP(recorded >= 7 && sentLengthFits(message.durationseconds(), recorded),
             QStringLiteral("the sent recording lasts %1 s; it recorded %2 s")
                 .arg(message.durationseconds())
                 .arg(recorded, 0, 'f', 1));

        // The recording's card in Public (its purple outline and play mark, the duration under
        // it); a right click offers Delete Message, and after the question the card is gone from
        // the list and the message from the backend.
        const auto audioCard = [](const QImage& image) -> std::optional<QRect> {
            // Under the live-transcript bar, above the input bar, between the list and the panel.
            const QRect room(420, 160, image.width() - 420 - 370, image.height() - 160 - 100);
            // For a window of 1280 by 800 the searched area starts at (420, 160) and is 490 wide
            // and 540 high. The bounds cover the purple pixels in it, and the least size of 100 by
            // 40 keeps a small purple mark from being taken for the card.
            const auto card = boundsOf(image, room, isPurple);
            if (!card || card->width() < 100 || card->height() < 40)
                return std::nullopt;
            return card;
        };
        seen = person.lookUntil([&](const QImage& image) { return audioCard(image).has_value(); });
        STEP(seen, QStringLiteral("the recording's card did not show in Public"));
        person.keep(QStringLiteral("audio-card"));
        // The predicate accepted this same picture, so the card is there and the value can be read
        // without another check.
        const QRect card = *audioCard(*seen);
        // The duration is looked for in the lower half of the card, 4 pixels inside its edges, so
        // that neither the outline nor the play mark's upper part counts. A card 80 pixels high is
        // searched from its row 40 down to 4 pixels above its foot.
        STEP(countMatching(*seen, card.adjusted(4, card.height() / 2, -4, -4), isDark) > 20,
             QStringLiteral("the card shows no duration"));
        // Button 3 is the right mouse button in X11's numbering.
        STEP(person.click(card.center(), 3), QStringLiteral("cannot right-click the card"));
        const auto isDanger = [](QRgb pixel) {
            // The limits are a little tighter than those of isRed above: red must exceed 190, and
            // green and blue must stay below 110.
            return qRed(pixel) > 190 && qGreen(pixel) < 110 && qBlue(pixel) < 110;
        };
        const auto deleteRow = [&](const QImage& image) {
            // The sheet comes up from the foot of the window, so its row is searched in the lowest
            // 160 pixels over the full width. A width of more than 60 pixels stands for the row's
            // text, not a stray mark.
            return boundsOf(image, QRect(0, image.height() - 160, image.width(), 160), isDanger);
        };
        seen = person.lookUntil([&](const QImage& image) {
            const auto row = deleteRow(image);
            return row && row->width() > 60;
        });
        STEP(seen, QStringLiteral("no sheet with Delete Message"));
        person.keep(QStringLiteral("message-actions"));
        STEP(person.click(deleteRow(*seen)->center()),
             QStringLiteral("cannot click Delete Message"));
        // The question stands in the middle, so the middle half of the window each way is
        // searched: for 1280 by 800 that is 640 by 400 from (320, 200). The height of more than 20
        // pixels tells the filled button from a line of red text.
        const auto deleteButton = [&](const QImage& image) {
            return boundsOf(
                image,
                QRect(image.width() / 4, image.height() / 4, image.width() / 2, image.height() / 2),
                isDanger);
        };
        seen = person.lookUntil([&](const QImage& image) {
            const auto button = deleteButton(image);
            return button && button->width() > 60 && button->height() > 20;
        });
        STEP(seen, QStringLiteral("no question before the delete"));
        person.keep(QStringLiteral("delete-message"));
        STEP(person.click(deleteButton(*seen)->center()), QStringLiteral("cannot click Delete"));
        const QString deleteMethod = QStringLiteral("/ApiService/DeleteMeetingMessage");
        // The backend is asked before the list is looked at. A card that vanishes shows just that
        // the list changed; the journal entry with this message's id shows that the delete went
        // out.
        STEP(QTest::qWaitFor(
                 [&] {
                     const auto deletes = m_backend->control().journal(deleteMethod);
                     if (!deletes)
                         return false;
                     for (const cloud::JournalEntry& entry : *deletes) {
                         DeleteMeetingMessageRequest request;
                         if (request.ParseFromString(entry.request()) &&
                             QString::fromStdString(request.messageid()) == messageId)
                             return true;
                     }
                     return false;
                 },
                 kStepTimeoutMs),
             QStringLiteral("the backend was not asked to delete the message"));
        seen = person.lookUntil([&](const QImage& image) { return !audioCard(image); });
        STEP(seen, QStringLiteral("the card stayed in the list after the delete"));
        person.keep(QStringLiteral("message-deleted"));
        // The program is ended here so that the next case can start its own on the same data
        // folder. A second start beside a running one would hand over to it, as the link cases
        // make use of.
        program.terminate();
    }

    // A note, then, while recording, a question in AI mode with the caption as its context.
    void sendsANoteAndAsksTheAiWhileRecording() {
        if (qEnvironmentVariableIntValue("MAVUNT_MEETING_END_TO_END") != 1)
            QSKIP("run by app_meeting_end_to_end");
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        // The speech goes on while the note and the question are typed, because the question has
        // to be asked during the recording, with captions still coming in.
        HeardSpeech speech;
        const QString speechError = speech.start(90.0, 1.5);
        QVERIFY2(speechError.isEmpty(), qPrintable(speechError));
        QVERIFY(m_backend->control().clearJournal().ok());

        Program program;
        QString error =
            program.start(*m_backend, m_dir.path(), m_display.name(), {}, speech.environment());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path(), QStringLiteral("meeting-composer"));
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        error = waitForShell(program, person);
        STEP(error.isEmpty(), error);
        const std::optional<QImage> seen = waitForCreateButton(person);
        STEP(seen, QStringLiteral("the shell with the create button did not show"));
        STEP(person.click(createButton(*seen)->center()),
             QStringLiteral("cannot click the create button"));
        STEP(program.waitForLog(QStringLiteral("Message ID: ")),
             QStringLiteral("the new meeting's room did not start recording"));

        // A note to everybody (the room opens on Public).
        const QString note = QStringLiteral("Notes are on the shared drive");
        // From here on places come from the program's widget map and not from colours: a control
        // is found by its name and brings its rectangle and its text. This keeps working when the
        // layout or the theme changes, but it depends on the object names.
        std::optional<Control> composer =
            waitForControl(program, person, QStringLiteral("roomComposer"));
        STEP(composer, QStringLiteral("the room shows no composer"));
        STEP(person.click(composer->rect.center()) && person.type(note),
             QStringLiteral("cannot type the note"));
        // Keystrokes travel through the display and arrive later than the call returns. Waiting
        // until the composer holds the whole note keeps the click on send from cutting it off.
        STEP(waitForControl(program, person, QStringLiteral("roomComposer"),
                            [&](const Control& shown) { return shown.text == note; }),
             QStringLiteral("the typed note did not show in the composer"));
        person.keep(QStringLiteral("note-typed"));
        std::optional<Control> send =
            program.control(person.window(), QStringLiteral("sendButton"));
        STEP(send && person.click(send->rect.center()), QStringLiteral("cannot click send"));
        const QString sendMethod = QStringLiteral("/ApiService/SendMeetingMessage");
        std::optional<PMeetingMessage> sentNote;
        // The note's message id is not known here, so the request is found by its text. The
        // message is kept whole, because its visibility and its meeting id are needed below.
        STEP(QTest::qWaitFor(
                 [&] {
                     const auto calls = m_backend->control().journal(sendMethod);
                     for (const cloud::JournalEntry& entry :
                          calls ? *calls : QList<cloud::JournalEntry>()) {
                         SendMeetingMessageRequest request;
                         if (request.ParseFromString(entry.request()) &&
                             text(request.meetingmessage().text()) == note)
                             sentNote = request.meetingmessage();
                     }
                     return sentNote.has_value();
                 },
                 kStepTimeoutMs),
             QStringLiteral("the note did not reach the backend"));
        STEP(sentNote->visibilitytype() == PMeetingMessage::EVT_SHARED,
             QStringLiteral("the note from Public did not go to everybody"));
        // The meeting was made by the create button, so its id has not been seen yet. The sent
        // note is where the test learns it, for reading the captions and checking the question.
        const QString meetingId = text(sentNote->meetingid());
        // Two things must follow from the send: the composer is emptied, and the list shows the
        // note. The first alone would also be true if the text had been thrown away.
        STEP(waitForControl(program, person, QStringLiteral("roomComposer"),
                            [](const Control& shown) { return shown.text.isEmpty(); }),
             QStringLiteral("the composer kept the sent note"));
        STEP(waitForControl(program, person, QStringLiteral("noteText"),
                            [&](const Control& shown) { return shown.text == note; }),
             QStringLiteral("the room's list did not show the sent note; on screen: ") +
                 controlNames(program, person));
        person.keep(QStringLiteral("note-sent"));

        // A sentence captioned and something after it: the sentence is then stored in the
        // program too, and the recording still runs. The first final with a word to ask about
        // counts; a noise heard as a short word ("org") is passed over.
        BackendClient client(*m_backend);
        const Caller host = client.caller(m_uid);
        StoredCaptions captions;
        QString caption;
        // Take the finals "org", "We ship the notebooks", "on Friday". "org" is passed over, since
        // its longest word has three letters; the second has a final after it, so it becomes the
        // caption. Were it the last one, this pass would find nothing and the wait would go on,
        // because the break stops at the first final with a long enough word.
        STEP(QTest::qWaitFor(
                 [&] {
                     captions = storedCaptions(client, host, meetingId);
                     caption.clear();
                     for (qsizetype i = 0; i < captions.finals.size(); ++i) {
                         if (longestWord(captions.finals.at(i)).size() < 4)
                             continue;
                         if (i + 1 < captions.finals.size() ||
                             (captions.anyAfterFirstFinal && i == 0))
                             caption = captions.finals.at(i);
                         break;
                     }
                     return !caption.isEmpty();
                 },
                 kStepTimeoutMs * 4),
             QStringLiteral("no caption of the speech: ") +
                 captions.finals.join(QStringLiteral(" | ")));

        // AI mode from the sparkle switch: the model badge shows.
        std::optional<Control> sparkle =
            waitForControl(program, person, QStringLiteral("aiSparkleSwitch"));
        STEP(sparkle && person.click(sparkle->rect.center()),
             QStringLiteral("cannot click the sparkle switch"));
        STEP(waitForControl(program, person, QStringLiteral("modelBadge")),
             QStringLiteral("the room did not switch to AI mode"));
        person.keep(QStringLiteral("ai-mode"));
        // For a caption "We ship the notebooks" the question reads "What was said about
        // notebooks?". The word is put in lower case, so later comparisons with captions and
        // answers ignore the case.
        const QString question =
            QStringLiteral("What was said about %1?").arg(longestWord(caption).toLower());
        // The composer and the send button are read again, since the switch to AI mode may have
        // moved them. The rectangles from the note would point to their old places.
        composer = program.control(person.window(), QStringLiteral("roomComposer"));
        STEP(composer && person.click(composer->rect.center()) && person.type(question),
             QStringLiteral("cannot type the question"));
        STEP(waitForControl(program, person, QStringLiteral("roomComposer"),
                            [&](const Control& shown) { return shown.text == question; }),
             QStringLiteral("the typed question did not show in the composer"));
        send = program.control(person.window(), QStringLiteral("sendButton"));
        STEP(send && person.click(send->rect.center()), QStringLiteral("cannot click send"));

        // The question with the caption as its context, for this meeting and the default model.
        const QString askMethod = QStringLiteral("/ApiService/AskAIForMeeting");
        std::optional<AskAIForMeetingRequest> asked;
        // The journal was emptied at the start of the case, so its first entry for this method is
        // the question just sent. A request that cannot be parsed leaves asked empty, and the wait
        // goes on.
        STEP(QTest::qWaitFor(
                 [&] {
                     const auto calls = m_backend->control().journal(askMethod);
                     if (calls && !calls->isEmpty()) {
                         AskAIForMeetingRequest request;
                         if (request.ParseFromString(calls->front().request()))
                             asked = request;
                     }
                     return asked.has_value();
                 },
                 kStepTimeoutMs),
             QStringLiteral("the question did not reach the backend"));
        const QString sentText = text(asked->message().text());
        // The text goes out as context, separator, question. The check that it ends with the last
        // two must come first, because the cut below relies on it.
        const QString separator = QStringLiteral("\n\n___AI_CONTEXT_SEPARATOR___\n\n");
        STEP(sentText.endsWith(separator + question),
             QStringLiteral("the question went without its context: ") + sentText);
        // The context is what remains when the lengths of the separator and the question are taken
        // off. In a text of 100 characters, the separator's 30 and a question of 30 leave a
        // context of 40.
        const QString context = sentText.left(sentText.size() - separator.size() - question.size());
        // Each context line is a speaker's name and what was said; a speaker's captions in a row
        // share one line.
        const QStringList lines = context.split(QLatin1Char('\n'));
        STEP(std::any_of(lines.begin(), lines.end(),
                         [&](const QString& line) {
                             // In "Mina: We ship the notebooks" the colon is found at 4 and the
                             // caption is searched from 6 on, behind the colon and the space.
                             // Asking for a position above 0 demands a name in front, so a bare
                             // caption without its speaker does not count.
                             const qsizetype said = line.indexOf(QStringLiteral(": "));
                             return said > 0 && line.indexOf(caption, said + 2) >= 0;
                         }),
             QStringLiteral("the context holds no line of the caption \"%1\": %2")
                 .arg(caption, context));
        STEP(text(asked->meetingid()) == meetingId && asked->model() == ELLMM_GPT_5_MINI,
             QStringLiteral("the question names another meeting or model"));

        // Stored as sent, with its context, and answered by the stand-in quoting the caption.
        const QString messagePath =
            QStringLiteral("meeting/%1/message/%2").arg(meetingId, text(asked->message().id()));
        std::optional<core::DocMap> stored;
        STEP(QTest::qWaitFor(
                 [&] {
                     // The document can exist before its answer does, so the wait ends on a filled
                     // aiAnswer field and not on the document alone. A failed read counts as not
                     // yet there.
                     stored = client.read(host, messagePath);
                     return stored && !stored->value(QStringLiteral("aiAnswer"))
                                           .toString()
                                           .value_or(QString())
                                           .isEmpty();
                 },
                 kStepTimeoutMs),
             QStringLiteral("the question was not stored with an answer"));
        // The stored text has to be the sent one with context and separator, although the card in
        // the room, checked below, shows the question alone.
        STEP(stored->value(QStringLiteral("text")).toString().value_or(QString()) == sentText,
             QStringLiteral("the stored question is not the one sent"));
        const QString answer =
            stored->value(QStringLiteral("aiAnswer")).toString().value_or(QString());
        // It quotes the lines that share most words with the question: the word asked about.
        const QString word = longestWord(caption);
        // Quoted lines are marked with "> ". One of them has to hold the word asked about, which
        // shows that the context reached the answering side and not just the question.
        const QStringList quoted = answer.split(QLatin1Char('\n')).filter(QStringLiteral("> "));
        STEP(answer.startsWith(
                 QStringLiteral("Local stand-in answer: no AI model runs on this server.")) &&
                 !quoted.filter(word, Qt::CaseInsensitive).isEmpty(),
             QStringLiteral("the answer quotes no caption with \"%1\": %2").arg(word, answer));
        // The question card in Private, where the room went, then the stand-in's answer in it.
        STEP(person.lookUntil([&](const QImage&) {
            // The room moves to Private by itself after a question. That list is waited for first,
            // so that the card is not looked for in the Public one.
            return program.control(person.window(), QStringLiteral("privateMessages")).has_value();
        }),
             QStringLiteral("the room did not show Private after the question; on screen: ") +
                 controlNames(program, person));
        STEP(waitForControl(program, person, QStringLiteral("questionText"),
                            [&](const Control& shown) { return shown.text == question; }),
             QStringLiteral("the room's list did not show the question's card; on screen: ") +
                 controlNames(program, person));
        // The start of the text shows that an answer came, and the word shows that it is the
        // answer to this question. Matching the whole text would tie the test to what the
        // recogniser happened to hear.
        std::optional<Control> shownAnswer =
            waitForControl(program, person, QStringLiteral("aiAnswer"), [&](const Control& shown) {
                return shown.text.startsWith(QStringLiteral("Local stand-in answer")) &&
                       shown.text.contains(word, Qt::CaseInsensitive);
            });
        STEP(shownAnswer,
             QStringLiteral("the card did not show the stand-in's answer; on screen: ") +
                 controlNames(program, person));
        const std::optional<Control> model =
            program.control(person.window(), QStringLiteral("modelName"));
        STEP(model && model->text == QStringLiteral("GPT-5 mini"),
             QStringLiteral("the card did not name the model"));
        person.keep(QStringLiteral("answered"));

        // The recording ran through the whole exchange. It is stopped here and its toast waited
        // for, so that the program is not ended in the middle of sending.
        std::optional<Control> record =
            program.control(person.window(), QStringLiteral("recordButton"));
        STEP(record && person.click(record->rect.center()),
             QStringLiteral("cannot click the stop button"));
        STEP(program.waitForLog(QStringLiteral("[MeetingRoom] Toast: Recording complete")),
             QStringLiteral("the recording did not end"));
        program.terminate();
    }

    // The live screen, opened from the room's bar, shows the captions of the harness's recording.
    void showsARecordingsCaptionsOnTheLiveScreen() {
        if (qEnvironmentVariableIntValue("MAVUNT_MEETING_END_TO_END") != 1)
            QSKIP("run by app_meeting_end_to_end");
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        // This program records nothing itself: it is started without a sound environment, and the
        // captions it shows have to arrive from the backend while another client records.
        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path(), QStringLiteral("meeting-live"));
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        error = waitForShell(program, person);
        STEP(error.isEmpty(), error);

        // A meeting of the user's, shown by its link, and its live screen from the room's bar.
        const QString uid = m_uid;
        BackendClient client(*m_backend);
        // The title is shared with the search case, which expects the list to shrink to exactly
        // this title.
        const QString meetingId = createMeeting(client, uid, kHarnessTitle);
        STEP(!meetingId.isEmpty(), QStringLiteral("cannot create the user's meeting"));
        STEP(handOverLink(*m_backend, m_dir.path(), m_display.name(),
                          QStringLiteral("mavunt://record/open?mid=") + meetingId, {}) &&
                 program.waitForLog(QStringLiteral("Set current meeting: ") + meetingId),
             QStringLiteral("the meeting's link did not open it"));
        const std::optional<Control> bar =
            waitForControl(program, person, QStringLiteral("liveTranscriptBar"));
        STEP(bar, QStringLiteral("the room shows no live-transcript bar"));
        person.keep(QStringLiteral("room"));
        STEP(person.click(QPoint(bar->rect.left() + 60, bar->rect.center().y())),
             QStringLiteral("cannot click the live-transcript bar"));
        // The screen must be open before the harness starts. The captions then have to arrive
        // while it is shown, which is what the case is about.
        STEP(waitForControl(program, person, QStringLiteral("liveTranscriptionScreen")),
             QStringLiteral("the live screen did not open"));
        person.keep(QStringLiteral("live-screen"));

        // The harness records the sentence (a second of silence around it) into the meeting.
        const QString work = m_dir.filePath(QStringLiteral("harness"));
        // In the voice the backend's recogniser hears best: the player shows its transcript.
        QVERIFY(QDir().mkpath(work));
        const QByteArray speech =
            repeatedSpeech(synthesiseSpeech(work, QString::fromUtf8(kOrderSentence)), 24.0, 1.5);
        QVERIFY2(!speech.isEmpty(), "espeak-ng and sox made no speech");
        // These are 96000 zero bytes: at two bytes a sample and 48000 samples a second, one second
        // of silence. It is put before and after the speech, so that the first and the last word
        // are not cut.
        const QByteArray silence(48000 * 2, '\0');
        HarnessRecording harness;
        // A guest of the meeting's besides: the player offers the guest as a speaker's name.
        error = harness.start(*m_backend, work, meetingId, {uid, QStringLiteral("em:") + kGuest},
                              silence + speech + silence);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // One of its stored captions shows as a final one in the live screen's list.
        const auto showsCaption = [&](const Control& list) {
            // A row counts if it is marked as final and its trimmed text is among the captions the
            // harness has received. Rows that are not final may still change their text and are
            // passed over.
            for (const QJsonValue& item : list.items) {
                const QJsonObject row = item.toObject();
                if (row.value(QStringLiteral("final")).toBool() &&
                    harness.captions().contains(
                        row.value(QStringLiteral("text")).toString().trimmed()))
                    return true;
            }
            return false;
        };
        std::optional<Control> captionList;
        (void)QTest::qWaitFor(
            [&] {
                // The result is kept in captionList, and the outcome of the outer wait is thrown
                // away, because that wait can also end without success: once the harness has ended
                // with no captions at all, there is nothing left to wait for. The STEP below tells
                // the two apart.
                captionList =
                    waitForControl(program, person, QStringLiteral("liveChunkList"), showsCaption);
                return captionList.has_value() || (harness.ended() && harness.captions().isEmpty());
            },
            kStepTimeoutMs * 4);
        STEP(captionList, QStringLiteral("the live screen showed none of the captions: ") +
                              harness.captions().join(QStringLiteral(" | ")));
        person.keep(QStringLiteral("live-captions"));

        const QString sent = harness.waitForSent();
        // The harness reports its end as a line of text, and the part " state=sent" stands for
        // success. The whole line goes into the failure message.
        STEP(sent.contains(QStringLiteral(" state=sent")),
             QStringLiteral("the harness's recording was not sent: ") + sent);
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("live-recording-ended"));
        // The three members are set together and after the last check that can fail. A case that
        // breaks off earlier leaves them empty, and the player and search cases skip.
        m_harnessMeeting = meetingId;
        m_harnessMessage = harness.messageId();
        m_harnessCaptions = harness.captions();
        program.terminate();
    }

    // The harness's recording opened from its bubble: the player's transcript seeks on a click.
    void playsARecordingFromItsBubble() {
        if (qEnvironmentVariableIntValue("MAVUNT_MEETING_END_TO_END") != 1)
            QSKIP("run by app_meeting_end_to_end");
        if (m_harnessMessage.isEmpty())
            QSKIP("the harness's recording was not made");
        // The backend's transcript of the recording first: the player reads it from there.
        BackendClient client(*m_backend);
        const QString uid = m_uid;
        const QString messagePath =
            QStringLiteral("meeting/%1/message/%2").arg(m_harnessMeeting, m_harnessMessage);
        // The wait comes before the program starts, so the room loads a recording that already has
        // its transcript. The field is filled some time after the recording was sent, hence the
        // longer limit.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const auto stored = client.read(client.caller(uid), messagePath);
                         return stored && !stored->value(QStringLiteral("transcriptDownloadUrl"))
                                               .toString()
                                               .value_or(QString())
                                               .isEmpty();
                     },
                     kStepTimeoutMs * 2),
                 "the backend made no transcript of the recording");

        // Playback needs a sound device: a null sink of the test's own.
        PulseServer pulse;
        const QString pulseError = pulse.start();
        QVERIFY2(pulseError.isEmpty(), qPrintable(pulseError));
        // The link's second start gets this environment as well, so that it runs under the same
        // conditions as the program it hands over to.
        QProcessEnvironment sound;
        sound.insert(QStringLiteral("PULSE_SERVER"), pulse.address());
        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name(), {}, sound);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path(), QStringLiteral("meeting-player"));
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        error = waitForShell(program, person);
        STEP(error.isEmpty(), error);
        STEP(handOverLink(*m_backend, m_dir.path(), m_display.name(),
                          QStringLiteral("mavunt://record/open?mid=") + m_harnessMeeting, sound) &&
                 program.waitForLog(QStringLiteral("Set current meeting: ") + m_harnessMeeting),
             QStringLiteral("the meeting's link did not open it"));

        // The backend adds the meeting's summary once the transcript is written: its bubble comes
        // in below the card and moves it, so the card is looked for once the summary shows.
        STEP(waitForControl(program, person, QStringLiteral("summaryBubble")),
             QStringLiteral("the room shows no summary of the transcribed recording"));
        // The recording's card opens the player beside the room.
        const std::optional<Control> card =
            waitForControl(program, person, QStringLiteral("audioCard"));
        STEP(card, QStringLiteral("the room shows no recording's card"));
        person.keep(QStringLiteral("room"));
        STEP(person.click(card->rect.center()), QStringLiteral("cannot click the card"));
        // Items without text do not count. Two with text are needed because the case goes on to
        // click the second paragraph, and the list cannot have fewer than two items once this
        // holds.
        const auto paragraphs = [](const Control& list) {
            int shown = 0;
            for (const QJsonValue& item : list.items)
                shown += item.toObject().value(QStringLiteral("text")).toString().isEmpty() ? 0 : 1;
            return shown >= 2;
        };
        const std::optional<Control> list =
            waitForControl(program, person, QStringLiteral("transcriptList"), paragraphs);
        STEP(list, QStringLiteral("the player shows no transcript of two paragraphs"));
        QString shownText;
        for (const QJsonValue& item : list->items)
            shownText +=
                item.toObject().value(QStringLiteral("text")).toString() + QLatin1Char(' ');
        // The words are counted without regard to case, and two of them are enough, because the
        // recogniser may mishear some of the sentence.
        int heard = 0;
        for (const QString& word : kOrderWords)
            heard += shownText.contains(word, Qt::CaseInsensitive) ? 1 : 0;
        STEP(heard >= 2,
             QStringLiteral("the transcript shows few words of the sentence: ") + shownText);
        // The parts are folded from the left: "1:05" gives 1, then 1 * 60 + 5 = 65, and "1:02:03"
        // gives 3723. An empty label gives 0, so the caller checks separately that the control
        // exists.
        const auto seconds = [](const QString& label) {
            int total = 0;
            for (const QString& part : label.trimmed().split(QLatin1Char(':')))
                total = total * 60 + part.toInt();
            return total;
        };
        const std::optional<Control> position =
            program.control(person.window(), QStringLiteral("playbackPosition"));
        // The player must stand at 0 before the click. Otherwise the time reached later could come
        // from playback that was already under way.
        STEP(position && seconds(position->text) == 0,
             QStringLiteral("the player does not stand at its start"));
        person.keep(QStringLiteral("player"));

        // The second paragraph: the time label moves to its start and on from there.
        const QJsonObject second = list->items.at(1).toObject();
        const double start = second.value(QStringLiteral("start")).toDouble();
        // A paragraph starting in the first second could not be told from a player that never
        // moved, so the case asks for a start of at least 1.
        STEP(start >= 1, QStringLiteral("the second paragraph starts at %1 s").arg(start));
        const QRect secondRect = rectOf(second);
        STEP(person.click(QPoint(secondRect.left() + 60, secondRect.center().y())),
             QStringLiteral("cannot click the second paragraph"));
        QString label;
        STEP(QTest::qWaitFor(
                 [&] {
                     const auto shown =
                         program.control(person.window(), QStringLiteral("playbackPosition"));
                     label = shown ? shown->text : QString();
                     // The label shows whole seconds and playback goes on while it is read, so a
                     // window of three seconds is allowed: for a start at 7.6 the label may show
                     // from 0:07 to 0:10.
                     const int at = seconds(label);
                     return at >= int(start) && at <= int(start) + 3;
                 },
                 kStepTimeoutMs),
             QStringLiteral("the time label shows %1, not the second paragraph's start at %2 s")
                 .arg(label)
                 .arg(start));
        // Highlighted once the label has passed its start (the view follows whole seconds).
        const bool highlighted = QTest::qWaitFor(
            [&] {
                // The list is read again on each pass, since the highlight is part of its items.
                // The row is found by its start time, which comes from the same source as the
                // value it is compared with, so equality of the two doubles holds.
                const auto shown =
                    program.control(person.window(), QStringLiteral("transcriptList"));
                for (const QJsonValue& item : shown ? shown->items : QJsonArray()) {
                    const QJsonObject row = item.toObject();
                    if (row.value(QStringLiteral("start")).toDouble() == start)
                        return row.value(QStringLiteral("playing")).toBool();
                }
                return false;
            },
            kStepTimeoutMs);
        STEP(highlighted, QStringLiteral("the second paragraph was not highlighted while playing"));
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("player-second-paragraph"));

        // The speaker chip over the first paragraph (its purple outline) opens the speaker sheet:
        // the guest's chip names the speaker, and tapped again opens the guest's page over the
        // player.
        const std::optional<Control> shownList =
            program.control(person.window(), QStringLiteral("transcriptList"));
        STEP(shownList && !shownList->items.isEmpty(),
             QStringLiteral("the player's transcript went away"));
        // The rows may have moved since the first reading, so the list was read once more above.
        // The chip is searched in the top 48 pixels of the first row, which keeps other purple
        // marks in the player out.
        const QRect firstRow = rectOf(shownList->items.first().toObject());
        const QRect header(firstRow.topLeft(), QSize(firstRow.width(), 48));
        const auto speakerChip = [&](const QImage& image) {
            return boundsOf(image, header, isPurple);
        };
        const std::optional<QImage> chipSeen = person.lookUntil([&](const QImage& image) {
            const auto chip = speakerChip(image);
            // The chip counts once its outline is wider than 40 pixels, so that a partly painted
            // one is not clicked.
            return chip && chip->width() > 40;
        });
        STEP(chipSeen, QStringLiteral("the first paragraph shows no speaker chip"));
        STEP(person.click(speakerChip(*chipSeen)->center()),
             QStringLiteral("cannot click the speaker chip"));
        const auto guestChip = [&]() -> std::optional<Control> {
            // The end of a chip's object name is not known here, so all controls are searched for
            // the prefix and the guest's text. The text alone could also match another control
            // that shows the guest.
            for (const Control& shown : program.controls(person.window())) {
                if (shown.name.startsWith(QLatin1String("participantChip0_")) &&
                    shown.text == kGuest)
                    return shown;
            }
            return std::nullopt;
        };
        // The sheet can open before its chips are filled in. The condition therefore looks at the
        // chip and ignores the sheet it is handed.
        STEP(waitForControl(program, person, QStringLiteral("speakerTagSheet"),
                            [&](const Control&) { return guestChip().has_value(); }),
             QStringLiteral("the speaker sheet offers no chip of the guest: ") +
                 controlNames(program, person));
        std::optional<Control> chip = guestChip();
        // The first click on the chip gives the speaker the guest's name; the name field is waited
        // for because the second click does something else once the name is set.
        STEP(chip && person.click(chip->rect.center()),
             QStringLiteral("cannot click the guest's chip"));
        STEP(waitForControl(program, person, QStringLiteral("speakerName0"),
                            [](const Control& field) { return field.text == kGuest; }),
             QStringLiteral("the guest's chip did not name the speaker"));
        person.keep(QStringLiteral("speaker-sheet"));
        // The chip is looked up again, because naming the speaker may have laid out the sheet
        // anew.
        chip = guestChip();
        STEP(chip && person.click(chip->rect.center()),
             QStringLiteral("cannot click the guest's chip again"));
        // The page counts as lying over the player if its rectangle holds the centre of the
        // transcript list. A page that opened elsewhere in the window would fail this.
        const std::optional<Control> guestPage = waitForControl(
            program, person, QStringLiteral("guestProfileDetailScreen"),
            [&](const Control& page) { return page.rect.contains(shownList->rect.center()); });
        STEP(guestPage, QStringLiteral("the guest's page did not open over the player: ") +
                            controlNames(program, person));
        person.keep(QStringLiteral("guest-profile"));
        STEP(!program.control(person.window(), QStringLiteral("speakerTagSheet")),
             QStringLiteral("the speaker sheet stayed over the guest's page"));
        // Its back control shows the player again, under the sheet as it was.
        const std::optional<Control> back =
            controlInside(program, person, QStringLiteral("appBarBackButton"), guestPage->rect);
        STEP(back && person.click(back->rect.center()),
             QStringLiteral("the guest's page shows no back button"));
        // The name field is waited for, and the other two are read at that moment: the transcript
        // has to be back and the guest's page gone. The kept name shows that the sheet returned
        // with its content and was not opened afresh.
        STEP(waitForControl(program, person, QStringLiteral("speakerName0"),
                            [](const Control& field) { return field.text == kGuest; }) &&
                 program.control(person.window(), QStringLiteral("transcriptList")) &&
                 !program.control(person.window(), QStringLiteral("guestProfileDetailScreen")),
             QStringLiteral("back did not show the player and its speaker sheet again: ") +
                 controlNames(program, person));
        person.keep(QStringLiteral("speaker-sheet-again"));
        program.terminate();
    }

    // The harness's recording found again and languages set: a word of its captions typed into
    // the list's search leaves that meeting alone in the list; a content language picked on the
    // defaults screen lands in the user's settings document; in the found meeting's room the
    // host's language button adds a second voice language to the meeting's document.
    void findsARecordingAndSetsLanguages() {
        if (qEnvironmentVariableIntValue("MAVUNT_MEETING_END_TO_END") != 1)
            QSKIP("run by app_meeting_end_to_end");
        if (m_harnessMeeting.isEmpty())
            QSKIP("the harness's recording was not made");
        // A word of the recording's captions that no other meeting's speech has.
        QString word;
        for (const QString& candidate : kOrderWords.mid(0, 4)) {
            // The word boundaries keep "order" from matching inside "border". The first of the
            // four candidates found in the captions is taken, and the words come from what was
            // heard, since the search cannot find a word the recogniser got wrong.
            const QRegularExpression whole(QStringLiteral("\\b%1\\b").arg(candidate),
                                           QRegularExpression::CaseInsensitiveOption);
            if (word.isEmpty() && !m_harnessCaptions.filter(whole).isEmpty())
                word = candidate;
        }
        QVERIFY2(!word.isEmpty(), qPrintable(QStringLiteral("the captions say no word of the "
                                                            "order: ") +
                                             m_harnessCaptions.join(QStringLiteral(" | "))));
        BackendClient client(*m_backend);
        // Another meeting of the user's, which the search leaves out.
        QVERIFY(!createMeeting(client, m_uid, QStringLiteral("Quarterly planning")).isEmpty());
        const Caller user = client.caller(m_uid);
        // A document that cannot be read gives an empty value, and the callers turn that into an
        // empty string or list. While they poll, a document not yet written thus looks like one
        // without the wanted value.
        const auto stored = [&](const QString& path, const QString& field) {
            const auto fields = client.read(user, path);
            return fields ? fields->value(field) : core::DocValue();
        };

        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path(), QStringLiteral("meeting-search"));
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        error = waitForShell(program, person);
        STEP(error.isEmpty(), error);
        // The row of chips can be on the screen before the stored choice is loaded. A selected
        // chip is the sign that it is, and clicking earlier could work on a state about to be
        // replaced.
        const auto loadedChips = [&](const QString& name) {
            return waitForControl(program, person, name,
                                  [](const Control& row) { return !selectedCodes(row).isEmpty(); });
        };
        // The aim is a language whose choice changes something: with "en" selected this gives
        // "es", with "en" and "es" it gives "ja". If both are selected the result is empty.
        const auto firstNotIn = [](const QStringList& codes) {
            for (const QString& code : {QStringLiteral("es"), QStringLiteral("ja")}) {
                if (!codes.contains(code))
                    return code;
            }
            return QString();
        };

        // The defaults screen from the list's header, its chips once the settings loaded.
        std::optional<Control> control =
            waitForControl(program, person, QStringLiteral("meetingDefaultsButton"));
        STEP(control && person.click(control->rect.center()),
             QStringLiteral("cannot open the meeting defaults"));
        control = loadedChips(QStringLiteral("viewLanguageChips"));
        STEP(control, QStringLiteral("the defaults screen shows no content language"));
        person.keep(QStringLiteral("defaults"));
        const QString content = firstNotIn(selectedCodes(*control));
        STEP(person.click(chipPlace(*control, content).center()),
             QStringLiteral("cannot click the content language's chip"));
        const QString settingsPath = QStringLiteral("user/%1/setting/meeting").arg(m_uid);
        // The stored document is checked before the screen. A chip can look chosen at once, while
        // the document shows that the choice was really saved.
        STEP(QTest::qWaitFor(
                 [&] {
                     return stored(settingsPath, QStringLiteral("viewLanguage"))
                                .toString()
                                .value_or(QString()) == content;
                 },
                 kStepTimeoutMs),
             QStringLiteral("the user's settings do not hold the content language ") + content);
        // The selection has to equal the one code, so the content language is a single choice: the
        // former one must no longer be selected. The voice languages below add up instead.
        control = waitForControl(
            program, person, QStringLiteral("viewLanguageChips"),
            [&](const Control& row) { return selectedCodes(row) == QStringList{content}; });
        STEP(control, QStringLiteral("the chosen content language does not show as chosen"));
        person.keep(QStringLiteral("defaults-content-language"));
        const std::optional<Control> page =
            program.control(person.window(), QStringLiteral("meetingDefaultSettings"));
        // The page's rectangle narrows the search to its own back button, since other pages in the
        // window may have one of the same name.
        const std::optional<Control> back =
            page ? controlInside(program, person, QStringLiteral("appBarBackButton"), page->rect)
                 : std::nullopt;
        STEP(back && person.click(back->rect.center()),
             QStringLiteral("the defaults screen shows no back button: ") +
                 controlNames(program, person));
        // The screen has to be gone before the search starts; until then it may cover the list's
        // header with the search button.
        STEP(QTest::qWaitFor(
                 [&] {
                     return !program.control(person.window(),
                                             QStringLiteral("meetingDefaultSettings"));
                 },
                 kStepTimeoutMs),
             QStringLiteral("the defaults screen stayed open"));

        // The search: a word of the recording's captions leaves its meeting alone in the list.
        control = waitForControl(program, person, QStringLiteral("searchTranscriptsButton"));
        STEP(control && person.click(control->rect.center()),
             QStringLiteral("cannot click the search button"));
        control = waitForControl(program, person, QStringLiteral("meetingSearchField"));
        STEP(control, QStringLiteral("the search field did not show"));
        // The list paints its rows: the widget map lists them as the list's items.
        const auto titlesOf = [](const Control& list) {
            QStringList titles;
            for (const QJsonValue& item : list.items)
                titles.append(item.toObject().value(QStringLiteral("text")).toString());
            return titles;
        };
        const auto rowTitles = [&] {
            const std::optional<Control> list =
                program.control(person.window(), QStringLiteral("meetingList"));
            return list ? titlesOf(*list) : QStringList();
        };
        const QStringList listed = rowTitles();
        // A list with one meeting would look the same before and after the search, so more than
        // one has to be there for the result to mean anything.
        STEP(listed.size() > 1, QStringLiteral("the list shows one meeting or none: ") +
                                    listed.join(QStringLiteral(", ")));
        STEP(person.click(control->rect.center()) && person.type(word),
             QStringLiteral("cannot type the word"));
        // The titles are compared as a whole list: the harness's meeting must be there, and there
        // alone. The control returned is the filtered list, and its first row is what gets clicked
        // next.
        control = waitForControl(
            program, person, QStringLiteral("meetingList"),
            [&](const Control& list) { return titlesOf(list) == QStringList{kHarnessTitle}; });
        STEP(control, QStringLiteral("the search for \"%1\" lists: %2")
                          .arg(word, rowTitles().join(QStringLiteral(", "))));
        person.keep(QStringLiteral("search"));

        // Its room, and the host's language button there: a second voice language.
        STEP(!control->items.isEmpty() &&
                 person.click(rectOf(control->items.first().toObject()).center()),
             QStringLiteral("cannot click the found meeting"));
        control = waitForControl(program, person, QStringLiteral("meetingLanguageButton"));
        STEP(control, QStringLiteral("the found meeting's room shows no language button: ") +
                          controlNames(program, person));
        person.keep(QStringLiteral("room"));
        STEP(person.click(control->rect.center()),
             QStringLiteral("cannot click the language button"));
        control = loadedChips(QStringLiteral("voiceLanguageChips"));
        STEP(control, QStringLiteral("the language sheet did not open"));
        person.keep(QStringLiteral("language-sheet"));
        // The selection before the click is kept, since the expected result is built from it.
        const QStringList spoken = selectedCodes(*control);
        const QString second = firstNotIn(spoken);
        STEP(person.click(chipPlace(*control, second).center()),
             QStringLiteral("cannot click the voice language's chip"));
        const QString meetingPath = QStringLiteral("meeting/") + m_harnessMeeting;
        QStringList languages;
        STEP(QTest::qWaitFor(
                 [&] {
                     languages = stored(meetingPath, QStringLiteral("languages"))
                                     .toStringList()
                                     .value_or(QStringList());
                     // The new language has to stand at the end and the former ones keep their
                     // order: ["en"] with "es" added must be stored as ["en", "es"]. A list with
                     // the same codes in another order does not pass.
                     return languages == spoken + QStringList{second};
                 },
                 kStepTimeoutMs),
             QStringLiteral("the meeting's languages are %1, not %2")
                 .arg(languages.join(','), (spoken + QStringList{second}).join(',')));
        control =
            waitForControl(program, person, QStringLiteral("voiceLanguageChips"),
                           [&](const Control& row) { return selectedCodes(row).contains(second); });
        STEP(control, QStringLiteral("the added voice language does not show as chosen"));
        // The save's spinner gives way to the close button again.
        STEP(waitForControl(program, person, QStringLiteral("languageSheetClose")),
             QStringLiteral("the sheet's save did not end"));
        person.keep(QStringLiteral("language-sheet-saved"));
        program.terminate();
    }

    // The settings tab of the signed-in program: the dark theme, a new ID, and the log-out back
    // to the sign-in.
    // The profile tab's card and QR code, Edit Profile in the view panel, and an inquiry sent
    // from the settings.
    void showsTheProfileAndSendsAnInquiry() {
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        // The case ends by demanding a single inquiry in the journal, so earlier entries are
        // removed first.
        QVERIFY(m_backend->control().clearJournal().ok());
        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path(), QStringLiteral("profile-program"));
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        {
            const QString shell = waitForShell(program, person);
            STEP(shell.isEmpty(), shell);
        }
        std::optional<QImage> seen = person.lookUntil([](const QImage& image) {
            return image.width() > 1000 && countMatching(image, QRect(0, 0, 120, 320), isFace) > 30;
        });
        STEP(seen, QStringLiteral("the shell did not show"));

        // The profile tab: the person's own photo in the sidebar.
        const std::optional<QRect> avatar = boundsOf(*seen, QRect(0, 0, 120, 320), isFace);
        STEP(avatar, QStringLiteral("no avatar in the sidebar"));
        // The avatar was found by its face-coloured pixels, so the click lands on the photo itself
        // wherever it stands in the sidebar.
        STEP(person.click(avatar->center()), QStringLiteral("cannot click the profile tab"));
        // The page in the list panel: the dark full-width Edit Profile button, and below it the
        // QR code, many dark and white modules in a square.
        const QRect panel(80, 0, 380, 0);
        int editRow = -1;
        seen = person.lookUntil([&](const QImage& image) {
            // The value outlives the predicate, so it is reset on each look; otherwise a row found
            // in an earlier picture would stand for a button that has moved.
            editRow = -1;
            // The rows are scanned downwards in steps of two pixels until a dark run of more than
            // 300 shows. The list panel is 380 wide, so this fits the full-width button and no
            // line of text, whose letters break the run up.
            for (int y = 200; y < image.height() - 60 && editRow < 0; y += 2) {
                for (const Run& run : columnRuns(image, y, panel.left(), panel.right(), isDark)) {
                    if (run.length() > 300)
                        editRow = y;
                }
            }
            if (editRow < 0)
                return false;
            // The code is searched from 60 pixels under the button's row to the foot of the
            // window, 260 wide from x = 140. More than 4000 dark and 4000 white pixels are asked
            // for together: text on a white page has few dark ones, and a filled area few white
            // ones.
            const QRect code(panel.left() + 60, editRow + 60, 260, image.height() - editRow - 60);
            return countMatching(image, code, isDark) > 4000 &&
                   countMatching(image, code, isWhite) > 4000;
        });
        STEP(seen, QStringLiteral("the profile card with its QR code did not show"));
        person.keep(QStringLiteral("profile"));

        // Edit Profile opens the editor in the view panel beside the page.
        const QRect viewPane(panel.right() + 40, 0, seen->width() - panel.right() - 60, 200);
        const int before = countMatching(*seen, viewPane, isDark);
        STEP(person.click(QPoint(panel.center().x(), editRow)),
             QStringLiteral("cannot click Edit Profile"));
        seen = person.lookUntil([&](const QImage& image) {
            return countMatching(image, viewPane, isDark) > before + 200;
        });
        STEP(seen, QStringLiteral("the profile editor did not open beside the page"));
        person.keep(QStringLiteral("profile-edit"));

        // The settings tab, scrolled to its end: the inquiry is the first row of the last card.
        const std::optional<QRect> gear = boundsOf(*seen, QRect(4, seen->height() - 110, 56, 106),
                                                   [](QRgb pixel) { return !isWhite(pixel); });
        STEP(gear, QStringLiteral("no settings tab at the foot of the sidebar"));
        STEP(person.click(gear->center()), QStringLiteral("cannot click the settings tab"));
        seen =
            person.lookUntil([](const QImage& image) { return settingsLayout(image).has_value(); });
        STEP(seen, QStringLiteral("the settings did not show"));
        // Button 5 is X11's wheel down, here turned 30 times, and the place in the right part of
        // the window puts the pointer over the settings and not over the list.
        STEP(person.click(QPoint(seen->width() * 2 / 3, seen->height() / 2), 5, 30),
             QStringLiteral("cannot scroll the settings down"));
        Run lastCard;
        QImage previous;
        seen = person.lookUntil([&](const QImage& image) {
            // The scrolling may still be under way, so a picture counts when it is the same as the
            // one before it. The previous picture is replaced on each look, whether or not it
            // matched.
            const bool still = settled(previous, image) && differingPixels(previous, image) == 0;
            previous = image;
            // In the light theme a card is its thin border lines down a column clear of the
            // rows' texts: the last card lies between the last two.
            const int x = image.width() * 78 / 100;
            // The column lies at 78 percent of the width, which is x = 998 for 1280. Going down
            // it, the runs that are not white are the borders.
            const QList<Run> borders = rowRuns(image, x, x, 60, image.height() - 1,
                                               [](QRgb pixel) { return !isWhite(pixel); });
            if (!still || borders.size() < 2)
                return false;
            // With the last two borders at the rows 400 and 720, the card reaches from 400 to 720.
            // The height of at least 150 tells a card from the gap between two cards.
            lastCard = Run{borders[borders.size() - 2].from, borders.back().to};
            return lastCard.length() >= 150;
        });
        STEP(seen, QStringLiteral("the end of the settings did not show"));
        // The place is 26 pixels under the card's upper border, which lies within its first row.
        STEP(person.click(QPoint(seen->width() * 2 / 3, lastCard.from + 26)),
             QStringLiteral("cannot click the inquiry row"));

        // The form: its subject has the focus; the keyboard fills it in the tab order (type box,
        // subject, body, e-mail, picture button, consent). The e-mail is the account's.
        seen = person.lookUntil([](const QImage& image) { return saveText(image).has_value(); });
        STEP(seen, QStringLiteral("the inquiry form did not show"));
        // From the subject one Tab leads to the body. Two steps back from there reach the type
        // box, where Down picks the next type. Five Tabs then pass the subject, the body, the
        // e-mail and the picture button and end on the consent, which the space bar ticks. A field
        // added to the form shifts all of this.
        STEP(person.type(QStringLiteral("Recording help")) &&
                 person.keys({QStringLiteral("Tab")}) &&
                 person.type(QStringLiteral("How do I pause a recording?")) &&
                 person.keys({QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
                              QStringLiteral("Down"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                              QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                              QStringLiteral("space")}),
             QStringLiteral("cannot fill the inquiry form"));
        QTest::qWait(300);
        // After a short wait for the ticked box to be painted, the button's place is read anew,
        // because the form may have grown while the body was typed.
        seen = person.lookUntil([](const QImage& image) { return saveText(image).has_value(); });
        STEP(seen, QStringLiteral("the filled form did not show"));
        person.keep(QStringLiteral("inquiry"));
        STEP(person.click(saveText(*seen)->center()), QStringLiteral("cannot click Submit"));
        const std::optional<QPoint> confirm = waitForDialogButton(person, 50);
        STEP(confirm, QStringLiteral("the inquiry was not confirmed"));
        person.keep(QStringLiteral("inquiry-submitted"));
        // The dialog is already on the screen, so the log is read once and not waited for: the
        // line has to be written before the confirmation shows.
        STEP(program.log().contains(QStringLiteral("[Inquiry] The inquiry was sent")),
             QStringLiteral("the program did not log the sent inquiry"));
        STEP(person.click(*confirm), QStringLiteral("cannot close the dialog"));
        // Back on the settings' first page: no dialog and no form's "Submit".
        seen = person.lookUntil(
            [](const QImage& image) { return !dialogButtonAt(image, 50) && !saveText(image); });
        STEP(seen, QStringLiteral("the settings did not come back after the inquiry"));
        person.keep(QStringLiteral("inquiry-back-to-settings"));

        const auto sent = m_backend->control().journal(QStringLiteral("/ApiService/CreateInquiry"));
        // Asking for exactly one entry catches an inquiry sent twice as well as one not sent at
        // all.
        STEP(sent && sent->size() == 1, QStringLiteral("no single inquiry reached the backend"));
        CreateInquiryRequest request;
        QVERIFY(request.ParseFromString(sent->front().request()));
        // The type comes from the Down key above, so this also proves that the key reached the
        // type box. The reply address was not typed; it has to be filled in from the account.
        QCOMPARE(request.inquirytype(), EIT_SERVICE_MANUAL);
        QCOMPARE(text(request.title()), QStringLiteral("Recording help"));
        QCOMPARE(text(request.content()), QStringLiteral("How do I pause a recording?"));
        QCOMPARE(text(request.replyemail()), QStringLiteral("newcomer@example.com"));
    }

    // A join request for a meeting of the user's: with its room open, the request written at the
    // backend shows over the room for the host, and Approve lets the requester into the meeting.
    void hostApprovesAJoinRequest() {
        if (qEnvironmentVariableIntValue("MAVUNT_MEETING_END_TO_END") != 1)
            QSKIP("run by app_meeting_end_to_end");
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        QVERIFY(m_backend->control().clearJournal().ok());
        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path(), QStringLiteral("join-request-program"));
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        {
            const QString shell = waitForShell(program, person);
            STEP(shell.isEmpty(), shell);
        }
        const QString uid = m_uid;
        BackendClient client(*m_backend);
        const Caller user = client.caller(uid);
        // The meeting is created while the program is already running, so it has to reach the list
        // as an update. The user is added as a participant, and the id in the answer is used to
        // follow the room in the log.
        CreateMeetingRequest create;
        create.add_participantids(uid.toStdString());
        create.set_title("Join requests");
        CreateMeetingResponse created;
        STEP(client
                 .as(user,
                     [&](grpc::ClientContext* c) {
                         return client.api().CreateMeeting(c, create, &created);
                     })
                 .ok(),
             QStringLiteral("cannot create the user's meeting"));
        const QString meetingId = QString::fromStdString(created.meeting().id());

        // The newest meeting is the list's first row, under the list's header.
        std::optional<QImage> seen =
            person.lookUntil([&](const QImage& image) { return image.width() > 1000; });
        STEP(seen, QStringLiteral("the shell did not show"));
        // The log shows that the list was received but not that the new row is painted, so another
        // second and a half pass before the click.
        STEP(program.waitForLog(QStringLiteral("Received ")),
             QStringLiteral("the meeting list did not load"));
        QTest::qWait(1500);
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("list"));
        // The place is fixed and relies on the newest meeting being the first row. The log line
        // waited for next holds the meeting's id, so a click on another row is noticed there.
        STEP(person.click(QPoint(210, 84)), QStringLiteral("cannot click the first meeting"));
        // The request must not be written before the room listens. The line shows that the right
        // room is open and that its listener has started, so the card has to come through it.
        STEP(program.waitForLog(QStringLiteral("Listening to join requests of meeting ") +
                                meetingId),
             QStringLiteral("the host's room does not listen to its join requests"));

        const QString joiner = QStringLiteral("em:joiner@example.com");
        // The request is written straight into the backend's store in the form the room listens
        // for: who asks, the status "pending", and when. No second program is needed to play the
        // requester.
        STEP(m_backend->control()
                 .writeDocument(
                     QStringLiteral("meeting/%1/join_request/e2e-1").arg(meetingId),
                     cloud::WriteMode::Set,
                     {{QStringLiteral("participantId"), core::DocValue(joiner)},
                      {QStringLiteral("status"), core::DocValue("pending")},
                      {QStringLiteral("createdAt"), core::DocValue(core::Instant::nowUtc())}})
                 .ok(),
             QStringLiteral("cannot write the join request"));
        // The card's Approve button: a wide purple button at the top of the room.
        const auto approve = [](const QImage& image) {
            // For a window 1280 wide the search starts at (360, 60) and covers 540 by 260 pixels,
            // between the list and the side panel. The last argument asks for a button at least
            // 100 wide.
            return widePurpleButton(image, QRect(360, 60, image.width() - 360 - 380, 260), 100);
        };
        seen = person.lookUntil([&](const QImage& image) { return approve(image).has_value(); });
        STEP(seen, QStringLiteral("the join request did not show over the room"));
        QTest::qWait(500); // the slide and the name
        person.keep(QStringLiteral("join-request"));
        // The card slides in, so a place taken from the first picture that showed it could be on
        // its way. A new look after the slide gives the place to click, and the button is checked
        // again in it.
        seen = person.look();
        STEP(approve(*seen), QStringLiteral("the join request's card went away"));
        STEP(person.click(*approve(*seen)), QStringLiteral("cannot click Approve"));
        STEP(program.waitForLog(QStringLiteral("[MeetingRoom] Toast: Join request approved")),
             QStringLiteral("the room did not say the request was approved"));
        // The participants are read as the host from the stored meeting. A failed read gives an
        // empty list, which makes the check below fail.
        const auto participants = [&]() -> QStringList {
            const auto fields = client.read(user, QStringLiteral("meeting/") + meetingId);
            return fields ? fields->value(QStringLiteral("participantIds"))
                                .toStringList()
                                .value_or(QStringList())
                          : QStringList();
        };
        // The backend is read once, without polling: the toast says the request was approved, so
        // the meeting has to hold the requester by then.
        STEP(participants().contains(joiner),
             QStringLiteral("the backend's meeting does not list the requester"));
        seen = person.lookUntil([&](const QImage& image) { return !approve(image); });
        STEP(seen, QStringLiteral("the card stayed after the approval"));
        person.keep(QStringLiteral("join-approved"));
        program.terminate();
    }

    // The CRM and notes integrations with the test browser as the desktop's opener. Edit Mapping
    // on the defaults screen asks for HubSpot's consent: the browser allows it, the backend
    // trades the code with the HubSpot stand-in, and the return link comes back through a second
    // start of the program; the mapping screen loads the account's properties and Confirm saves
    // the preset. Then, in a room's drawer, Sync HubSpot puts the meeting's guests into the
    // stand-in, and Save to Notion connects Notion the same way, writes the page and opens it.
    void connectsHubSpotAndNotionThroughTheBrowser() {
        if (qEnvironmentVariableIntValue("MAVUNT_MEETING_END_TO_END") != 1)
            QSKIP("run by app_room_end_to_end");
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        BackendClient client(*m_backend);
        const QString uid = m_uid;
        CreateMeetingRequest create;
        for (const QString& id : {uid, QStringLiteral("em:ann.lee@example.com"),
                                  QStringLiteral("em:bo.kim@example.com")})
            create.add_participantids(id.toStdString());
        create.mutable_startat()->set_seconds(QDateTime::currentSecsSinceEpoch() + 3600);
        create.set_title("CRM review");
        CreateMeetingResponse created;
        QVERIFY(client
                    .as(client.caller(uid),
                        [&](grpc::ClientContext* c) {
                            return client.api().CreateMeeting(c, create, &created);
                        })
                    .ok());
        const QString log = m_dir.filePath(QStringLiteral("browser.log"));
        // The environment makes the test's browser the program's opener, and that browser writes
        // the links it is handed to the log. Both programs of this case get the same environment
        // and so add to the same log.
        const std::optional<QProcessEnvironment> opener =
            browserOpener(m_dir.filePath(QStringLiteral("browser-bin")), log);
        QVERIFY(opener);
        QVERIFY(m_backend->control().clearJournal().ok());
        // A journal that cannot be read counts as no calls. That fits the waits below, which poll
        // until the number rises.
        const auto calls = [this](const char* method) {
            return m_backend->control()
                .journal(QStringLiteral("/crm.CrmIntegrationService/") + QLatin1String(method))
                .valueOr(QList<cloud::JournalEntry>())
                .size();
        };

        {
            // The block ends the first program, its person and its reporter before the second set
            // is made. Both use the same data folder, so the second start shows the connection and
            // the saved mapping being carried over.
            Program program;
            QString error = program.start(*m_backend, m_dir.path(), m_display.name(), {}, *opener);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            Person person(m_display.name(), m_dir.path(), QStringLiteral("hubspot-program"));
            person.watch([&program] { return program.isRunning(); });
            const auto why = failureReporter(program, person);
            STEP(useFirstWindow(program, person),
                 QStringLiteral("no window of the program appeared"));
            STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: main")),
                 QStringLiteral("the program did not route to the shell"));
            std::optional<Control> control =
                waitForControl(program, person, QStringLiteral("meetingDefaultsButton"));
            STEP(control && person.click(control->rect.center()),
                 QStringLiteral("cannot open the meeting defaults"));
            control = waitForControl(program, person, QStringLiteral("hubSpotMappingButton"));
            STEP(control, QStringLiteral("the defaults screen shows no Edit Mapping"));
            person.keep(QStringLiteral("defaults"));
            STEP(person.click(control->rect.center()), QStringLiteral("cannot click Edit Mapping"));
            // The consent in the browser, the link back, then the screen with the account's
            // properties, read from the stand-in with the new token.
            control = waitForControl(
                program, person, QStringLiteral("mappingCustomLine"), [](const Control& shown) {
                    // From "Custom properties loaded: 12" the last word gives 12. A text that ends
                    // in 0 keeps the wait going, so an empty screen shown before the properties
                    // arrive does not pass.
                    return shown.text.startsWith(QLatin1String("Custom properties loaded: ")) &&
                           shown.text.section(QLatin1Char(' '), -1).toInt() > 0;
                });
            STEP(control, QStringLiteral("no mapping screen with the account's properties after "
                                         "the consent; links the browser got: ") +
                              QString::number(logLines(log).size()));
            // value(0) gives an empty string when no link was logged, so the check fails with its
            // message instead of reading past the end of the list.
            STEP(logLines(log).value(0).contains(QLatin1String("/hubspot/oauth/authorize")),
                 QStringLiteral("the browser did not get HubSpot's consent page first"));
            person.keep(QStringLiteral("mapping"));
            // The saves are counted before the click, because loading the screen may have saved a
            // preset already. Confirm has to raise the number.
            const qsizetype savesBefore = calls("SavePropertyPreset");
            control = program.control(person.window(), QStringLiteral("mappingConfirm"));
            STEP(control && person.click(control->rect.center()),
                 QStringLiteral("cannot click Confirm"));
            // Both are asked for together: the save reached the backend, and the screen closed. A
            // screen that closed without saving, or saved and stayed open, does not pass.
            STEP(QTest::qWaitFor(
                     [&] {
                         return calls("SavePropertyPreset") > savesBefore &&
                                !program.control(person.window(), QStringLiteral("mappingConfirm"));
                     },
                     kStepTimeoutMs),
                 QStringLiteral("Confirm did not save the mapping and close the screen"));
            person.keep(QStringLiteral("mapping-saved"));
            program.terminate();
        }

        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name(), {}, *opener);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path(), QStringLiteral("crm-room-program"));
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        {
            const QString shell = waitForShell(program, person);
            STEP(shell.isEmpty(), shell);
        }
        std::optional<QImage> seen = person.lookUntil([](const QImage& image) {
            // Dark pixels in the first row's place, 260 by 50 from (80, 60), stand for a painted
            // title. The click then goes to a fixed point within that area.
            return image.width() > 1000 &&
                   boundsOf(image, QRect(80, 60, 260, 50), isDark).has_value();
        });
        STEP(seen, QStringLiteral("the meeting list did not show the new meeting"));
        STEP(person.click(QPoint(200, 86)), QStringLiteral("cannot click the meeting"));
        std::optional<Control> control =
            waitForControl(program, person, QStringLiteral("roomMenuButton"));
        STEP(control && person.click(control->rect.center()),
             QStringLiteral("cannot open the room's drawer"));
        control = waitForControl(program, person, QStringLiteral("hubSpotSyncTile"));
        STEP(control, QStringLiteral("the drawer shows no Sync HubSpot"));
        person.keep(QStringLiteral("drawer"));
        STEP(person.click(control->rect.center()), QStringLiteral("cannot click Sync HubSpot"));
        control = waitForControl(program, person, QStringLiteral("selectorConfirm"));
        STEP(control, QStringLiteral("the sync offered no participants"));
        person.keep(QStringLiteral("sync-participants"));
        STEP(person.click(control->rect.center()), QStringLiteral("cannot confirm the choice"));
        // One token, taken once the sync went out: each one the server hands out counts
        // against the few it keeps live for the user.
        STEP(QTest::qWaitFor([&] { return calls("SyncContactsToHubSpot") > 0; }, kStepTimeoutMs),
             QStringLiteral("the sync did not reach the backend"));
        const QString token = hubSpotToken(client, uid);
        STEP(!token.isEmpty(), QStringLiteral("the user is not connected to HubSpot"));
        STEP(QTest::qWaitFor(
                 [&] {
                     return hubSpotContact(token, m_backend->httpPort(),
                                           QStringLiteral("ann.lee@example.com")) &&
                            hubSpotContact(token, m_backend->httpPort(),
                                           QStringLiteral("bo.kim@example.com"));
                 },
                 kStepTimeoutMs),
             QStringLiteral("the HubSpot stand-in does not hold the meeting's guests"));
        // The tile comes back when the sync has ended. Waiting for it keeps the next click from
        // meeting a drawer that is still busy.
        control = waitForControl(program, person, QStringLiteral("hubSpotSyncTile"));
        STEP(control, QStringLiteral("the sync did not end"));
        person.keep(QStringLiteral("synced"));

        // Save to Notion: the backend asks for a connection first; the browser gives it.
        control = waitForControl(program, person, QStringLiteral("notionSaveTile"));
        STEP(control && person.click(control->rect.center()),
             QStringLiteral("cannot click Save to Notion"));
        // This tile takes the place of a message: it shows once the page is written. On the way
        // there lie the consent, the link back and the second try to save, so the number of links
        // in the failure text tells how far it came.
        control = waitForControl(program, person, QStringLiteral("notionOpenTile"));
        STEP(control, QStringLiteral("the page was not saved after the connection; links the "
                                     "browser got: ") +
                          QString::number(logLines(log).size()));
        person.keep(QStringLiteral("notion-saved"));
        STEP(person.click(control->rect.center()), QStringLiteral("cannot click Open in Notion"));
        const QString pages =
            QStringLiteral("http://127.0.0.1:%1/notion/pages/").arg(m_backend->httpPort());
        STEP(QTest::qWaitFor(
                 [&] {
                     const QStringList lines = logLines(log);
                     // The page's link has to be the latest one in the log. The list is tested for
                     // being empty first, since constLast() needs an element.
                     return !lines.isEmpty() && lines.constLast().startsWith(pages);
                 },
                 kStepTimeoutMs),
             QStringLiteral("the browser did not get the page's link"));
        const QStringList opened = logLines(log);
        // The consent page came before the page's link, at a place in the log that is not fixed,
        // so the whole list is searched for it.
        STEP(std::any_of(opened.cbegin(), opened.cend(),
                         [](const QString& line) {
                             return line.contains(QLatin1String("/v1/oauth/authorize"));
                         }),
             QStringLiteral("the browser never got Notion's consent page"));
        program.terminate();
    }

    // The host opens a meeting with two guests and asks for its follow-up e-mail from the room's
    // toolbar: the backend gets the request for that meeting and naming a guest, and writes the
    // draft with its placeholders as a message of the meeting. The desktop's mail program is a
    // recording `xdg-open` first on the program's PATH. Run by the CTest app_meeting_end_to_end
    // after the sign-up.
    void hostAsksForAFollowUpEmail() {
        if (qEnvironmentVariableIntValue("MAVUNT_MEETING_END_TO_END") != 1)
            QSKIP("run by app_meeting_end_to_end");
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        BackendClient client(*m_backend);
        const std::string uid = m_uid.toStdString();
        CreateMeetingRequest create;
        // The order counts: the request is expected to name the first guest after the host, which
        // is the first address here.
        for (const std::string& id :
             {uid, std::string("em:ann.lee@example.com"), std::string("em:bo.kim@example.com")})
            create.add_participantids(id);
        create.mutable_startat()->set_seconds(QDateTime::currentSecsSinceEpoch() + 3600);
        create.set_title("Follow-up review");
        CreateMeetingResponse created;
        QVERIFY(client
                    .as(client.caller(text(uid)),
                        [&](grpc::ClientContext* c) {
                            return client.api().CreateMeeting(c, create, &created);
                        })
                    .ok());
        const std::string meetingId = created.meeting().id();
        QVERIFY(!meetingId.empty());
        const QString openerLog = m_dir.filePath(QStringLiteral("mail-xdg-open.log"));
        // The log is removed so that links from an earlier use cannot be counted among the two
        // expected at the end.
        QFile::remove(openerLog);
        const std::optional<QProcessEnvironment> path =
            recordingOpener(m_dir.filePath(QStringLiteral("mail-bin")), openerLog);
        QVERIFY(path);
        QVERIFY(m_backend->control().clearJournal().ok());

        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name(), {}, *path);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path(), QStringLiteral("follow-up-program"));
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        {
            const QString shell = waitForShell(program, person);
            STEP(shell.isEmpty(), shell);
        }
        // The newest meeting heads the list, under the create button.
        std::optional<QImage> seen = person.lookUntil([](const QImage& image) {
            return image.width() > 1000 &&
                   boundsOf(image, QRect(80, 60, 260, 50), isDark).has_value();
        });
        STEP(seen, QStringLiteral("the meeting list did not show the new meeting"));
        person.keep(QStringLiteral("list"));
        STEP(person.click(QPoint(200, 86)), QStringLiteral("cannot click the meeting"));
        // The room's toolbar: the "Follow-up Email" button is its last one, right of the AI
        // switch and the host's participant button: the last stretch of dark label pixels.
        const auto followUpButton = [](const QImage& image) -> std::optional<QRect> {
            // In a window 800 high the band covers the rows 690 to 739, from x = 440 over 500
            // columns.
            const QRect band(440, image.height() - 110, 500, 50);
            const auto all = boundsOf(image, band, isDark);
            if (!all)
                return std::nullopt;
            int left = all->right();
            // The scan goes left from the last dark column until 24 empty ones follow each other;
            // narrower gaps, as between words, start the count again. With the label at 700 to 820
            // and the neighbour ending at 660, it stops at 676, and the bounds from there on are
            // 700 to 820.
            for (int gap = 0; left > all->left() && gap < 24; --left) {
                const bool ink =
                    countMatching(image, QRect(left - 1, band.top(), 1, band.height()), isDark) > 0;
                gap = ink ? 0 : gap + 1;
            }
            return boundsOf(image, QRect(QPoint(left, band.top()), band.bottomRight()), isDark);
        };
        seen = person.lookUntil([&](const QImage& image) {
            const auto label = followUpButton(image);
            return label && label->width() > 60;
        });
        STEP(seen, QStringLiteral("the room shows no Follow-up Email button"));
        person.keep(QStringLiteral("room"));
        STEP(person.click(followUpButton(*seen)->center()),
             QStringLiteral("cannot click Follow-up Email"));
        STEP(program.waitForLog(QStringLiteral("[FollowUpEmailButton] Follow-up e-mail requested")),
             QStringLiteral("the request did not go through"));
        const auto calls =
            m_backend->control().journal(QStringLiteral("/ApiService/GenFollowUpEmail"));
        // The toolbar button was clicked once, so a second request would mean that one click had
        // asked for two drafts.
        STEP(calls && calls->size() == 1, QStringLiteral("the backend got no single request"));
        GenFollowUpEmailRequest request;
        // The names are compared with the meeting made above and with its first guest. The host's
        // own id in this field would be a wrong choice of participant.
        STEP(request.ParseFromString(calls->front().request()) &&
                 request.meetingid() == meetingId &&
                 request.participantid() == "em:ann.lee@example.com",
             QStringLiteral("the request names another meeting or participant"));
        // The toast that says it went, while it shows, over the room's Private tab.
        QTest::qWait(600);
        STEP(!person.look().isNull(), QStringLiteral("cannot see the window"));
        person.keep(QStringLiteral("requested"));

        // The draft comes as the follow-up bubble in that tab; its "View Details" opens the
        // editor beside the room, with a chip per guest and the signature under the text.
        std::optional<Control> details;
        // The bubble can appear before its content. The condition therefore looks inside its
        // rectangle for a subject with text and for the link to the details. The link's control is
        // kept in details by the pass that succeeds, so the click below uses a current place.
        STEP(waitForControl(program, person, QStringLiteral("followUpBubble"),
                            [&](const Control& bubble) {
                                const auto subject =
                                    controlInside(program, person,
                                                  QStringLiteral("followUpSubject"), bubble.rect);
                                details = controlInside(program, person,
                                                        QStringLiteral("viewDetails"), bubble.rect);
                                return subject && !subject->text.isEmpty() && details;
                            }),
             QStringLiteral("the draft's bubble did not show in the Private tab: ") +
                 controlNames(program, person));
        person.keep(QStringLiteral("bubble"));
        STEP(person.click(details->rect.center()), QStringLiteral("cannot click View Details"));
        // The chips are sorted before they are compared, because their order in the editor is not
        // what is checked here. The signature has to be there at the same moment.
        const auto bothGuests = [&](const Control&) {
            QStringList chips = textsOf(program, person, QStringLiteral("recipientChip"));
            chips.sort();
            return chips == QStringList{QStringLiteral("ann.lee@example.com"),
                                        QStringLiteral("bo.kim@example.com")} &&
                   program.control(person.window(), QStringLiteral("signatureView"));
        };
        STEP(waitForControl(program, person, QStringLiteral("emailSuggestionDetailScreen"),
                            bothGuests),
             QStringLiteral("the editor with a chip per guest and the signature did not open: ") +
                 controlNames(program, person));
        const std::optional<Control> subject =
            program.control(person.window(), QStringLiteral("subjectField"));
        // The expected subject is "Follow-up: " followed by the meeting's title, and the title
        // itself begins with "Follow-up" too.
        STEP(subject && subject->text == QStringLiteral("Follow-up: Follow-up review"),
             QStringLiteral("the editor shows another subject"));
        person.keep(QStringLiteral("editor"));

        // Send opens the mail program for the first guest, Next for the second.
        const std::optional<Control> send =
            program.control(person.window(), QStringLiteral("Send"));
        STEP(send && person.click(send->rect.center()), QStringLiteral("cannot click Send"));
        // The progress text is compared as a whole, so "Opened 1/2" cannot be taken for the final
        // line. The first text has to show before Next is clicked, which keeps the two mails
        // apart.
        const auto progress = [&](const QString& shown) {
            return waitForControl(program, person, QStringLiteral("progressText"),
                                  [&](const Control& label) { return label.text == shown; });
        };
        STEP(progress(QStringLiteral("Opened 1/2")),
             QStringLiteral("the first mail was not opened: ") + controlNames(program, person));
        person.keep(QStringLiteral("opened-first"));
        const std::optional<Control> next =
            program.control(person.window(), QStringLiteral("progressNext"));
        STEP(next && person.click(next->rect.center()), QStringLiteral("cannot click Next"));
        STEP(progress(QStringLiteral("All composers opened (2/2)")),
             QStringLiteral("the second mail was not opened: ") + controlNames(program, person));
        person.keep(QStringLiteral("opened-all"));

        // One mail link per guest, the guest's name and the sender's filled in.
        STEP(QTest::qWaitFor([&] { return openedLinks(openerLog).size() >= 2; }, kStepTimeoutMs),
             QStringLiteral("the opener was not handed two links"));
        // A third link would be one too many: it would have come by now with the others.
        QTest::qWait(1000);
        const QStringList links = openedLinks(openerLog);
        STEP(links.size() == 2, QStringLiteral("the opener was handed: ") + links.join(' '));
        QStringList recipients;
        for (const QString& link : links) {
            // A mail link is an address as the path and the rest as the query. Full decoding turns
            // %20 and %0A back into spaces and line breaks, so the checks below see the text as
            // the mail program would.
            const QUrl url(link);
            const QUrlQuery query(url);
            const QString to = url.path(QUrl::FullyDecoded);
            const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
            recipients.append(to);
            QCOMPARE(url.scheme(), QStringLiteral("mailto"));
            QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                     QStringLiteral("Follow-up: Follow-up review"));
            const QString name = to.section(QLatin1Char('@'), 0, 0);
            QVERIFY2(body.startsWith(QStringLiteral("Hi %1,").arg(name)), qPrintable(body));
            // Between the closing words and the sender's name may lie a line break or several,
            // hence \s+. The boundary at the end keeps a longer name that begins the same way from
            // passing.
            QVERIFY2(body.contains(QRegularExpression(QStringLiteral("Best regards,\\s+Mina\\b"))),
                     qPrintable(body));
            QVERIFY2(!body.contains(QStringLiteral(":recipient_name")) &&
                         !body.contains(QStringLiteral(":sender_name")),
                     qPrintable(body));
        }
        // The order has to match too: the first guest's mail was opened by Send, the second's by
        // Next. The extra parentheses keep the preprocessor from splitting the list at its comma.
        QCOMPARE(recipients, (QStringList{QStringLiteral("ann.lee@example.com"),
                                          QStringLiteral("bo.kim@example.com")}));
        program.terminate();
    }

    // The host adds people from the room's toolbar: an address through the invite sheet, then a
    // second user through a short link's QR code opened as a picture in the LinkedIn scanner.
    // The backend's meeting holds both and the drawer lists both.
    void hostAddsParticipantsFromTheToolbar() {
        if (qEnvironmentVariableIntValue("MAVUNT_MEETING_END_TO_END") != 1)
            QSKIP("run by app_room_end_to_end");
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        BackendClient client(*m_backend);
        const QString uid = m_uid;
        // The second user, signed up elsewhere, whose profile link is a short link to the ID.
        const QString guestAddress = QStringLiteral("guest.two@example.com");
        // The second user goes through the sign-in by e-mail on the backend's interface: the start
        // gives a hash, the code is taken from the mail the backend wrote, and both together
        // verify the address.
        const StartSignInWithEmailResponse started = client.startSignIn(guestAddress);
        QVERIFY(started.success());
        const VerifySignInWithEmailResponse verified =
            client.verifySignIn(guestAddress, started.hash(), client.mailedCode(guestAddress));
        QVERIFY(verified.success());
        const QString guestUid = text(verified.user().id());
        UpdateHandleRequest handle;
        // The handle has to be set before the code is of use, because the link in the picture
        // names the user by it.
        handle.set_handle("guest.two");
        UpdateHandleResponse handled;
        QVERIFY(client
                    .as(client.caller(guestUid),
                        [&](grpc::ClientContext* c) {
                            return client.api().UpdateHandle(c, handle, &handled);
                        })
                    .ok() &&
                handled.success());
        const QString code = m_dir.filePath(QStringLiteral("guest-two-code.png"));
        QVERIFY(writeQrPicture(code, QStringLiteral("https://mavunt.app/p/guest.two")));
        const QString meetingId = createMeeting(client, uid, QStringLiteral("Guest list"));
        QVERIFY(!meetingId.isEmpty());
        const Caller host = client.caller(uid);
        // The meeting is read as its host. An empty list stands for a failed read, so the waits
        // below treat it as not added yet.
        const auto participants = [&]() -> QStringList {
            const auto fields = client.read(host, QStringLiteral("meeting/") + meetingId);
            return fields ? fields->value(QStringLiteral("participantIds"))
                                .toStringList()
                                .value_or(QStringList())
                          : QStringList();
        };

        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path(), QStringLiteral("room-participants"));
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        error = waitForShell(program, person);
        STEP(error.isEmpty(), error);
        STEP(handOverLink(*m_backend, m_dir.path(), m_display.name(),
                          QStringLiteral("mavunt://record/open?mid=") + meetingId, {}) &&
                 program.waitForLog(QStringLiteral("Set current meeting: ") + meetingId),
             QStringLiteral("the meeting's link did not open it"));
        // The drawer, opened from the room's menu button and closed by a click beside it: the
        // names of its rows.
        const auto drawerNames = [&](const std::function<bool(const QStringList&)>& lists) {
            const std::optional<Control> menu =
                waitForControl(program, person, QStringLiteral("roomMenuButton"));
            if (!menu || !person.click(menu->rect.center()))
                return false;
            QStringList names;
            // The names can arrive after the drawer opens, so they are read again on each pass
            // until the caller's condition accepts them. The outcome is kept and not returned at
            // once: the picture is saved and the drawer closed first, whether or not the names
            // came.
            const bool listed =
                waitForControl(program, person, QStringLiteral("meetingRoomDrawer"),
                               [&](const Control&) {
                                   names =
                                       textsOf(program, person, QStringLiteral("participantName"));
                                   return lists(names);
                               })
                    .has_value();
            person.keep(QStringLiteral("drawer"));
            // Beside it is the room it covers.
            const std::optional<Control> drawer =
                program.control(person.window(), QStringLiteral("meetingRoomDrawer"));
            const std::optional<Control> room =
                program.control(person.window(), QStringLiteral("meetingRoomBody"));
            // The click goes halfway between the left edges of the room and the drawer: with the
            // room at 440 and the drawer at 900 it lands at x = 670, on the part of the room that
            // is still visible.
            if (!drawer || !room ||
                !person.click(QPoint((room->rect.left() + drawer->rect.left()) / 2,
                                     drawer->rect.center().y())))
                return false;
            const bool closed = QTest::qWaitFor(
                [&] {
                    return !program.control(person.window(), QStringLiteral("meetingRoomDrawer"));
                },
                kStepTimeoutMs);
            return listed && closed;
        };
        // The sheet counts as open when its address field is there. The function is used twice,
        // because the sheet closes after each invitation.
        const auto openInviteSheet = [&] {
            const std::optional<Control> add =
                waitForControl(program, person, QStringLiteral("addParticipantButton"));
            return add && person.click(add->rect.center()) &&
                   waitForControl(program, person, QStringLiteral("emailField"));
        };

        // An address typed into the sheet, taken with Return, invited.
        const QString address = QStringLiteral("carol.park@example.com");
        STEP(openInviteSheet(),
             QStringLiteral("the toolbar's add button opened no invite sheet: ") +
                 controlNames(program, person));
        person.keep(QStringLiteral("invite-sheet"));
        std::optional<Control> field =
            program.control(person.window(), QStringLiteral("emailField"));
        STEP(field && person.click(field->rect.center()) && person.type(address),
             QStringLiteral("cannot type the address"));
        STEP(waitForControl(program, person, QStringLiteral("emailField"),
                            [&](const Control& shown) { return shown.text == address; }),
             QStringLiteral("the typed address did not show in the field"));
        // Return turns the typed text into a chosen address. The number in the button's text,
        // "Invite 1", shows that exactly one was taken; without that check the click could go to a
        // button with nothing to send.
        STEP(person.keys({QStringLiteral("Return")}), QStringLiteral("cannot take the address"));
        const std::optional<Control> invite = waitForControl(
            program, person, QStringLiteral("inviteButton"),
            [](const Control& shown) { return shown.text == QStringLiteral("Invite 1"); });
        STEP(invite, QStringLiteral("the address was not taken for the invitation"));
        person.keep(QStringLiteral("invite-address"));
        STEP(person.click(invite->rect.center()), QStringLiteral("cannot click Invite"));
        // The stored participant carries the prefix "em:" before the address, while the drawer
        // lists the address without it.
        STEP(QTest::qWaitFor(
                 [&] { return participants().contains(QStringLiteral("em:") + address); },
                 kStepTimeoutMs),
             QStringLiteral("the backend's meeting does not hold the invited address"));
        // The sheet must be gone before the drawer is opened, since it may cover the menu button.
        STEP(QTest::qWaitFor(
                 [&] { return !program.control(person.window(), QStringLiteral("emailField")); },
                 kStepTimeoutMs),
             QStringLiteral("the invite sheet stayed open"));
        STEP(drawerNames([&](const QStringList& names) { return names.contains(address); }),
             QStringLiteral("the drawer does not list the invited address"));

        // The LinkedIn road's scanner reads any code a person shows it: a picture of the second
        // user's short link, opened from a file.
        STEP(openInviteSheet(), QStringLiteral("the invite sheet did not open again"));
        const std::optional<Control> linkedIn =
            waitForControl(program, person, QStringLiteral("chipLinkedInInvite"));
        STEP(linkedIn && person.click(linkedIn->rect.center()),
             QStringLiteral("cannot click LinkedIn Invite"));
        const std::optional<Control> openImage =
            waitForControl(program, person, QStringLiteral("openImageButton"));
        STEP(openImage,
             QStringLiteral("the scanner did not open: ") + controlNames(program, person));
        person.keep(QStringLiteral("scanner"));
        STEP(person.click(openImage->rect.center()), QStringLiteral("cannot click Open image"));
        // The file dialog is worked by a helper that returns an explanation, empty when the file
        // was picked.
        const QString picked = pickFileInDialog(program, person, code, QStringLiteral("code-file"));
        STEP(picked.isEmpty(), picked);
        // The meeting has to hold the user's id, not an address: the scanned link was resolved to
        // the account behind the handle.
        STEP(QTest::qWaitFor([&] { return participants().contains(guestUid); }, kStepTimeoutMs),
             QStringLiteral("the backend's meeting does not hold the user of the code"));
        // Added: the scanner and the invite sheet closed, back in the room.
        STEP(QTest::qWaitFor(
                 [&] {
                     return !program.control(person.window(), QStringLiteral("openImageButton")) &&
                            !program.control(person.window(), QStringLiteral("emailField"));
                 },
                 kStepTimeoutMs),
             QStringLiteral("the scanner or the invite sheet stayed open: ") +
                 controlNames(program, person));
        // The address from the first invitation has to be listed still, so the second one added to
        // the participants and did not replace them.
        STEP(drawerNames([&](const QStringList& names) {
                 return names.contains(address) && names.contains(QStringLiteral("@guest.two"));
             }),
             QStringLiteral("the drawer does not list the user of the code"));
        program.terminate();
    }

    void changesThemeAndIdInTheSettingsAndLogsOut() {
        // This case has to stay the last one declared: it changes the theme and the ID and ends
        // signed out, and the cases above count on the light theme and the sign-in.
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path());
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        {
            const QString shell = waitForShell(program, person);
            STEP(shell.isEmpty(), shell);
        }
        std::optional<QImage> seen = person.lookUntil([](const QImage& image) {
            return image.width() > 1000 && countMatching(image, QRect(0, 0, 120, 320), isFace) > 30;
        });
        STEP(seen, QStringLiteral("the shell did not show"));

        // The settings tab: the gear at the foot of the sidebar.
        const std::optional<QRect> gear = boundsOf(*seen, QRect(4, seen->height() - 110, 56, 106),
                                                   [](QRgb pixel) { return !isWhite(pixel); });
        STEP(gear, QStringLiteral("no settings tab at the foot of the sidebar"));
        STEP(person.click(gear->center()), QStringLiteral("cannot click the settings tab"));
        // The layout is found once, in the light theme, and used again in the dark one for the
        // switch and the account card. This works as long as the theme changes the colours and not
        // the places.
        std::optional<SettingsLayout> layout;
        seen = person.lookUntil([&](const QImage& image) {
            layout = settingsLayout(image);
            return layout.has_value();
        });
        STEP(seen, QStringLiteral("the settings with the theme switch did not show"));
        person.keep(QStringLiteral("settings"));

        // The dark theme: the page goes black and the switch purple.
        STEP(person.click(layout->themeSwitch.center()),
             QStringLiteral("cannot click the theme switch"));
        seen = person.lookUntil([&](const QImage& image) {
            const QRect pane(image.width() / 3, 0, image.width() * 2 / 3, image.height());
            // Black has to fill more than a third of the right part: in a window of 1280 by 800
            // that is 853 by 800 pixels, so 227467 black ones are enough. The cards and texts may
            // take the rest.
            return countMatching(image, pane, isBlack) * 3 > pane.width() * pane.height() &&
                   countMatching(image, layout->themeSwitch, isPurple) > 100;
        });
        STEP(seen, QStringLiteral("the dark theme did not show"));
        person.keep(QStringLiteral("settings-dark"));
        const QRect idRow(seen->width() / 3, layout->accountCard.from + 4,
                          seen->width() * 2 / 3 - 20, 48);
        // The ID row is copied before the change and after the theme has switched. A copy from the
        // light theme would differ from the later picture for its colours alone.
        const QImage before = seen->copy(idRow);

        // The ID row opens the ID change: the filled current ID, the new ID's box, the save
        // button at the foot, down a column of the right pane.
        STEP(person.click(QPoint(seen->width() * 2 / 3, layout->accountCard.from + 28)),
             QStringLiteral("cannot click the ID row"));
        QRect newId;
        Run save;
        seen = person.lookUntil([&](const QImage& image) {
            const int x = image.width() * 9 / 10;
            const QList<Run> down = rowRuns(image, x, x, 60, image.height() - 1,
                                            [](QRgb pixel) { return !isBlack(pixel); });
            // Four runs at least are expected down this column: the filled current ID, the two
            // thin borders of the new ID's box, and the save button last. The number is tested
            // first, so that down[2] exists when it is read.
            if (down.size() < 4 || down.front().length() < 30 || down[1].length() > 3 ||
                down[2].length() > 3 || down.back().length() < 30)
                return false;
            // The box is the space between its borders. With the borders at the rows 300 to 301
            // and 348 to 349, it covers the rows 302 to 347.
            newId = QRect(QPoint(image.width() / 4, down[1].to + 1), QPoint(x, down[2].from - 1));
            save = down.back();
            return true;
        });
        STEP(seen, QStringLiteral("the ID change did not show"));
        // Ctrl+A selects whatever the box holds, so the typed ID replaces it and is not added to
        // it.
        STEP(person.click(QPoint(newId.left() + 60, newId.center().y())) &&
                 person.keys({QStringLiteral("ctrl+a")}) && person.type(QStringLiteral("mina.kim")),
             QStringLiteral("cannot type the new ID"));
        seen = person.lookUntil([&](const QImage& image) {
            // In the dark theme the text is white. The box is searched a little inside its edges,
            // so that the border does not count, and more than 60 pixels stand for typed letters.
            return countMatching(image, newId.adjusted(8, 6, -8, -6),
                                 [](QRgb pixel) { return isWhite(pixel); }) > 60;
        });
        STEP(seen, QStringLiteral("the typed ID did not show"));
        person.keep(QStringLiteral("settings-change-id"));
        STEP(person.click(QPoint(seen->width() * 2 / 3, save.mid())),
             QStringLiteral("cannot click save"));

        // The change is confirmed in a dialog; its button leads back to the settings.
        const std::optional<QPoint> confirm = waitForDialogButton(person, 50);
        STEP(confirm, QStringLiteral("the ID change was not confirmed"));
        person.keep(QStringLiteral("settings-id-changed"));
        STEP(person.click(*confirm), QStringLiteral("cannot close the dialog"));
        seen = person.lookUntil([&](const QImage& image) {
            // Three signs are needed together: the dialog is gone, the purple switch shows that
            // this is the settings' first page again, and the ID row differs from the copy by more
            // than 50 pixels.
            return !dialogButtonAt(image, 50) &&
                   countMatching(image, layout->themeSwitch, isPurple) > 100 &&
                   differingPixels(before, image.copy(idRow)) > 50;
        });
        STEP(seen, QStringLiteral("the settings did not show the new ID"));
        person.keep(QStringLiteral("settings-new-id"));

        BackendClient client(*m_backend);
        // The backend is asked for the new ID without the program. The given name in the answer
        // shows that the ID belongs to the newcomer and not to some other user.
        const std::optional<GetUserWithHandleResponse> found = findByHandle(client, "mina.kim");
        QVERIFY(found);
        QVERIFY2(found->success(), "the new ID finds no user");
        QCOMPARE(text(found->user().defaultprofile().givenname()), QStringLiteral("Mina"));

        // The log-out: the last row of the last card, at the end of the page.
        const QPoint pane(seen->width() * 2 / 3, seen->height() / 2);
        STEP(person.click(pane, 5, 30), QStringLiteral("cannot scroll the settings down"));
        Run lastCard;
        QImage previous;
        seen = person.lookUntil([&](const QImage& image) {
            // Scrolled to the end: two looks in a row alike.
            const bool still = settled(previous, image) && differingPixels(previous, image) == 0;
            previous = image;
            const int x = image.width() * 78 / 100;
            // In the dark theme a card is filled and stands out from the black page, so one run is
            // one whole card. In the light theme the profile case had to put a card together from
            // two border lines.
            const QList<Run> cards = rowRuns(image, x, x, 60, image.height() - 1,
                                             [](QRgb pixel) { return !isBlack(pixel); });
            if (!still || cards.isEmpty() || cards.back().length() < 150)
                return false;
            lastCard = cards.back();
            return true;
        });
        STEP(seen, QStringLiteral("the end of the settings did not show"));
        person.keep(QStringLiteral("settings-end"));
        // The place is 26 pixels above the card's lower edge, which lies in its last row; the
        // inquiry row of the profile case is reached from the upper edge in the same way.
        STEP(person.click(QPoint(seen->width() * 2 / 3, lastCard.to - 26)),
             QStringLiteral("cannot click the log-out row"));
        const std::optional<QPoint> logOut = waitForDialogButton(person, 75);
        STEP(logOut, QStringLiteral("the log-out question did not show"));
        person.keep(QStringLiteral("log-out"));
        STEP(person.click(*logOut), QStringLiteral("cannot confirm the log-out"));
        // This program started on the main route, so a login route in its log can come from the
        // log-out alone.
        STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: login")),
             QStringLiteral("the log-out did not route to the sign-in"));
        // The sign-in screen with its start button, as on the first start.
        seen = person.lookUntil([](const QImage& image) {
            // The pixel in the middle of the eighth row has to be near the sign-in's background
            // colour, and the lowest 120 rows need more than 2000 white pixels for the start
            // button. Either sign alone could also fit another dark page.
            return near(image.pixel(image.width() / 2, 8), kInk) &&
                   countMatching(image, QRect(0, image.height() - 120, image.width(), 120),
                                 isWhite) > 2000;
        });
        STEP(seen, QStringLiteral("the sign-in screen did not show"));
        person.keep(QStringLiteral("signed-out"));
    }
};

#undef STEP

// The test opens no window of its own, since the program runs as a separate process on the virtual
// display, so a QCoreApplication is enough here.
QTEST_GUILESS_MAIN(SignUpEndToEndTest)
#include "test_signup_end_to_end.moc"
