// The paths of the real program that a whole meeting seldom takes, each taken as a person takes
// it: a recording paused and resumed; the room's clean-up of recording files nobody needs; the
// summary, image, guest-profile and system bubbles with the summary's translation; the blocked
// list, a report of a user and the account's withdrawal from the settings. The program runs on a
// virtual display of the test's own against a backend of its own; what no user can make quickly
// (a summary, a guest the server's AI found, a blocked user, left-over files) is put in place
// from outside first. Pictures of each step: build/screenshots/paths-<run>-<n>-<step>.png. The
// program runs under umask 000, and what it leaves in its data folder is its user's alone.
#include "end_to_end_signup.h"
#include "owner_only_files.h"

#include "report.pb.h"
#include "support/real_work.h"

namespace {

// A second user of the backend with a name on the profile; its profile id, empty when refused.
QString namedUser(BackendClient& client, const Caller& who, const QString& given,
                  const QString& family) {
    UpsertProfileRequest asked;
    asked.mutable_defaultprofile()->set_givenname(given.toStdString());
    asked.mutable_defaultprofile()->set_familyname(family.toStdString());
    UpsertProfileResponse answer;
    const bool made = client
                          .as(who,
                              [&](grpc::ClientContext* c) {
                                  return client.api().UpsertProfile(c, asked, &answer);
                              })
                          .ok();
    return made && answer.success() ? text(answer.profile().id()) : QString();
}

// Scrolls the page under the window's middle with the wheel until the control lies wholly in
// the window; the control, none when it never did.
std::optional<Control> scrolledIntoView(Program& program, Person& person, const QString& name) {
    for (int turn = 0; turn < 10; ++turn) {
        const std::optional<Control> found = waitForControl(program, person, name);
        const QImage seen = person.look();
        if (!found || seen.isNull())
            return std::nullopt;
        if (seen.rect().contains(found->rect))
            return found;
        if (!person.click(QPoint(seen.width() * 2 / 3, seen.height() / 2), 5, 3))
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

class PathsEndToEndTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    QTemporaryDir m_dir;
    VirtualDisplay m_display;
    QString m_uid;
    // The recording the pause run sent, and its meeting.
    QString m_recordedMeeting;
    QString m_recordedMessage;
    // The recording the time-limit run sent, and its meeting.
    QString m_limitMeeting;
    QString m_limitMessage;

    // Starts the program (with the extra environment) and waits for its shell; empty, or why
    // not.
    QString startInShell(Program& program, Person& person,
                         const QProcessEnvironment& extra = QProcessEnvironment()) {
        const QString started =
            program.start(*m_backend, m_dir.path(), m_display.name(), {}, extra);
        if (!started.isEmpty())
            return started;
        person.watch([&program] { return program.isRunning(); });
        return waitForShell(program, person);
    }

    // Opens a meeting's room as a link does; empty, or why not.
    QString openRoom(Program& program, const QString& meetingId,
                     const QProcessEnvironment& extra = QProcessEnvironment()) {
        if (!handOverLink(*m_backend, m_dir.path(), m_display.name(),
                          QStringLiteral("mavunt://record/open?mid=") + meetingId, extra) ||
            !program.waitForLog(QStringLiteral("Set current meeting: ") + meetingId))
            return QStringLiteral("the meeting's link did not open its room");
        return {};
    }

    QString audioFolder(const QString& meetingId) const {
        return m_dir.path() + QStringLiteral("/data/documents/audio/") + meetingId;
    }

private slots:
    void initTestCase() {
        // Every file and folder the test, the program and its children make would be open to
        // everybody but for the program's own care: the photo the program takes in, too.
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
        // The run's name keeps the pictures of the two runs apart.
        signUpNewcomer(
            *m_backend, m_dir.path(), m_display.name(), &m_uid,
            QStringLiteral("paths-%1-signup").arg(qEnvironmentVariable("MAVUNT_PATHS_RUN")));
    }

    // The host pauses a recording from the live-transcript bar, resumes it and stops it there:
    // the sent recording lasts as long as it recorded, without the pause.
    void pausesAndResumesARecording() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        HeardSpeech speech;
        const QString speechError = speech.start(60.0);
        QVERIFY2(speechError.isEmpty(), qPrintable(speechError));
        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("paths-pause"));
        const auto why = failureReporter(program, person);
        const QString shell = startInShell(program, person, speech.environment());
        STEP(shell.isEmpty(), shell);

        STEP(clickControl(program, person, QStringLiteral("createMeetingButton")),
             QStringLiteral("cannot click the create button"));
        STEP(program.waitForLog(QStringLiteral("Message ID: ")),
             QStringLiteral("the new meeting's room did not start recording"));
        QElapsedTimer clock;
        clock.start();
        // What the test's microphone dropped while the program recorded: a sound server starved
        // by a loaded machine loses it before the program could hear it.
        double droppedWhileRecording = -speech.droppedSeconds();
        const QString messageId = lastMessageId(program.log());
        STEP(waitForControl(program, person, QStringLiteral("barStopButton")),
             QStringLiteral("the live-transcript bar shows no stop button while recording"));
        person.keep(QStringLiteral("recording"));

        // What is recorded is the time between the clicks; the waits are the recording itself.
        QTest::qWait(int(std::max<qint64>(0, 6000 - clock.elapsed())));
        STEP(clickControl(program, person, QStringLiteral("barPrimaryButton")),
             QStringLiteral("cannot click pause"));
        STEP(program.waitForLog(QStringLiteral("Audio streaming paused")),
             QStringLiteral("the recording did not pause"));
        droppedWhileRecording += speech.droppedSeconds();
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("paused"));
        QTest::qWait(6000);
        STEP(clickControl(program, person, QStringLiteral("barPrimaryButton")),
             QStringLiteral("cannot click resume"));
        STEP(program.waitForLog(QStringLiteral("Audio streaming resumed")),
             QStringLiteral("the recording did not resume"));
        droppedWhileRecording -= speech.droppedSeconds();
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("resumed"));
        QTest::qWait(6000);
        STEP(clickControl(program, person, QStringLiteral("barStopButton")),
             QStringLiteral("cannot click stop"));
        STEP(program.waitForLog(QStringLiteral("[STOP] entry")),
             QStringLiteral("the recording did not stop"));
        droppedWhileRecording += speech.droppedSeconds();

        QList<SendMeetingMessageRequest> sent;
        STEP(QTest::qWaitFor(
                 [&] {
                     sent.clear();
                     for (const auto& request : sentRequests<SendMeetingMessageRequest>(
                              *m_backend, QStringLiteral("/ApiService/SendMeetingMessage"))) {
                         if (text(request.meetingmessage().id()) == messageId)
                             sent.append(request);
                     }
                     return !sent.isEmpty();
                 },
                 kStepTimeoutMs),
             QStringLiteral("the recording was not sent"));
        STEP(program.waitForLog(QStringLiteral("[MeetingRoom] Toast: Recording complete")),
             QStringLiteral("the room did not say the recording was complete"));
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("recorded"));
        // The times the program itself logged: when it began writing, paused, resumed and
        // stopped. Each pause keeps whole seconds and the clock's ticks come late on a loaded
        // machine, so the length may fall a little short; counting the pause in would add its
        // seven seconds, and losing what followed the resume would take as many away.
        const QString& log = program.log();
        const qint64 began =
            loggedAt(log, QStringLiteral("Created or updated RMeetingMessage id=") + messageId);
        const qint64 paused = loggedAt(log, QStringLiteral("Audio streaming paused"));
        const qint64 resumed = loggedAt(log, QStringLiteral("Audio streaming resumed"));
        const qint64 stopped = loggedAt(log, QStringLiteral("[STOP] entry"));
        STEP(began >= 0 && paused > began && resumed > paused && stopped > resumed,
             QStringLiteral("the log does not tell the recording's start, pause, resume and stop"));
        const double recorded = double(paused - began + stopped - resumed) / 1000;
        const int duration = sent.first().meetingmessage().durationseconds();
        // The sent length is the audio's. The test's pipe feeder speaks on a clock of its own and
        // drops what the sound server leaves for more than a second, so what waited in the pipe
        // and the feeder before the start and during the pause may come in besides (about two
        // seconds each). What must hold: nothing recorded is missing but what the microphone
        // itself dropped, and the pause is not in it.
        STEP(duration >= recorded - 4 - droppedWhileRecording && duration <= recorded + 5,
             QStringLiteral("the sent recording lasts %1 s; it recorded %2 s around a pause of %3 s "
                            "(the microphone dropped %4 s meanwhile)")
                 .arg(duration)
                 .arg(recorded, 0, 'f', 1)
                 .arg(double(resumed - paused) / 1000, 0, 'f', 1)
                 .arg(droppedWhileRecording, 0, 'f', 1));
        // The card in Public says the same.
        const std::optional<Control> card =
            waitForControl(program, person, QStringLiteral("audioDuration"),
                           [](const Control& label) { return !label.text.isEmpty(); });
        STEP(card, QStringLiteral("the recording's card shows no duration"));
        person.keep(QStringLiteral("card"));
        m_recordedMeeting = text(sent.first().meetingmessage().meetingid());
        m_recordedMessage = messageId;
        program.terminate();
    }

    // When the room of a sent recording opens, the left-overs of its recording go (the segments,
    // the part, the raw PCM beside the compressed file) and the compressed file stays; at the
    // program's start the recorder's own sweep keeps an hour-old compressed file of no message;
    // a fresh part of no message stays for the recorder to decide about.
    void cleansUpLeftOverRecordingFiles() {
        if (m_recordedMessage.isEmpty())
            QSKIP("the pause run sent no recording");
        const QString folder = audioFolder(m_recordedMeeting);
        QVERIFY(QDir().mkpath(folder));
        const QString id = m_recordedMessage;
        const QStringList leftOvers{id + QStringLiteral("_seg000.pcm"),
                                    id + QStringLiteral("_seg001.pcm"),
                                    id + QStringLiteral(".pcm.part"), id + QStringLiteral(".pcm")};
        const QString compressed = id + QStringLiteral(".ogg");
        const QString oldOfNone = QStringLiteral("0a1b2c3d-0000-4000-8000-000000000001.ogg");
        const QString freshOfNone = QStringLiteral("0a1b2c3d-0000-4000-8000-000000000002.pcm.part");
        for (const QString& name : leftOvers + QStringList{compressed, oldOfNone, freshOfNone}) {
            // Owner-only, as the program leaves its own files.
            QFile file(folder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner));
            QVERIFY(file.write(QByteArray(1536 * 1024, '\x01')) > 0);
            if (name == oldOfNone)
                QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-2 * 3600),
                                         QFileDevice::FileModificationTime));
        }
        const auto there = [&](const QString& name) {
            return QFile::exists(folder + QLatin1Char('/') + name);
        };

        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("paths-cleanup"));
        const auto why = failureReporter(program, person);
        const QString shell = startInShell(program, person);
        STEP(shell.isEmpty(), shell);
        // Audio without a row may be a recording whose row was lost: the sweep names it and
        // keeps it for the storage screen, whatever its age.
        STEP(program.waitForLog(QStringLiteral("Keeping ") + oldOfNone),
             QStringLiteral("the recorder's sweep did not look at an hour-old file of no message"));
        STEP(there(oldOfNone),
             QStringLiteral("the recorder's sweep deleted a recording that has no message row"));
        STEP(leftOvers.count() == std::count_if(leftOvers.begin(), leftOvers.end(), there),
             QStringLiteral("the recorder's sweep took the left-overs before the room opened"));
        const QString opened = openRoom(program, m_recordedMeeting);
        STEP(opened.isEmpty(), opened);
        STEP(waitForControl(program, person, QStringLiteral("audioCard")),
             QStringLiteral("the room shows no recording"));
        person.keep(QStringLiteral("room"));
        QStringList left;
        STEP(QTest::qWaitFor(
                 [&] {
                     left.clear();
                     for (const QString& name : leftOvers) {
                         if (there(name))
                             left.append(name);
                     }
                     return left.isEmpty();
                 },
                 kStepTimeoutMs),
             QStringLiteral("left-overs of the sent recording stayed: ") +
                 left.join(QLatin1Char(' ')));
        STEP(there(compressed) && there(freshOfNone),
             QStringLiteral("the clean-up removed a file that is still needed"));
        STEP(program.waitForLog(QStringLiteral("[MeetingRoom] ✅ Deleted: 4 files")),
             QStringLiteral("the clean-up did not report the four files it deleted"));
        program.terminate();
    }

    // A meeting with a summary and a guest the server's AI found: the room shows the summary, the
    // guest's card and the system line; the host sends a picture, opens it and comes back; the
    // summary's page translates it, and the translation arrives in the room.
    void showsTheRoomsBubblesAndTranslatesTheSummary() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        BackendClient client(*m_backend);
        const QString meetingId = createMeeting(client, m_uid, QStringLiteral("Bubbles"));
        QVERIFY(!meetingId.isEmpty());
        SummarizeMeetingRequest summarize;
        summarize.set_meetingid(meetingId.toStdString());
        SummarizeMeetingResponse summarized;
        QVERIFY(client
                    .as(client.caller(m_uid),
                        [&](grpc::ClientContext* c) {
                            return client.api().SummarizeMeeting(c, summarize, &summarized);
                        })
                    .ok());
        PMeetingMessage found;
        found.set_meetingid(meetingId.toStdString());
        // Each guest the server finds has an id of its own, as the program keeps them by it.
        found.mutable_guestprofile()->set_id("guest-ann");
        found.mutable_guestprofile()->set_email(kGuest.toStdString());
        QVERIFY(m_backend->control().addGuestProfileMessage(
            QByteArray::fromStdString(found.SerializeAsString())));
        // Another guest's card, as the host's own message.
        found.set_senderid(m_uid.toStdString());
        found.mutable_guestprofile()->set_id("guest-bo");
        found.mutable_guestprofile()->set_email("bo.kim@example.com");
        found.mutable_guestprofile()->set_name("Bo Kim");
        found.mutable_guestprofile()->set_companyname("Kim & Partners");
        QVERIFY(m_backend->control().addGuestProfileMessage(
            QByteArray::fromStdString(found.SerializeAsString())));
        const QString photoPath = m_dir.filePath(QStringLiteral("whiteboard.png"));
        {
            QFile photo(photoPath);
            QVERIFY(photo.open(QIODevice::WriteOnly));
            photo.write(samplePhoto());
        }

        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("paths-bubbles"));
        const auto why = failureReporter(program, person);
        const QString shell = startInShell(program, person);
        STEP(shell.isEmpty(), shell);
        const QString opened = openRoom(program, meetingId);
        STEP(opened.isEmpty(), opened);
        const auto hasText = [](const Control& shown) { return !shown.text.isEmpty(); };
        STEP(waitForControl(program, person, QStringLiteral("summaryPreview"), hasText),
             QStringLiteral("the room shows no summary: ") + controlNames(program, person));
        STEP(waitForControl(program, person, QStringLiteral("guestProfileBubble")),
             QStringLiteral("the room shows no guest's card: ") + controlNames(program, person));
        STEP(waitForControl(program, person, QStringLiteral("systemText"),
                            [](const Control& line) { return line.text.contains(kGuest); }),
             QStringLiteral("the room shows no system line about the guest: ") +
                 textsOf(program, person, QStringLiteral("systemText")).join(QLatin1Char('|')));
        person.keep(QStringLiteral("summary-guest-system"));
        // A picture from a file, through the attachment sheet.
        STEP(clickControl(program, person, QStringLiteral("attachButton")),
             QStringLiteral("cannot click the attach button"));
        STEP(clickControl(program, person, QStringLiteral("attachAlbum")),
             QStringLiteral("the attachment sheet offers no picture"));
        const QString picked =
            pickFileInDialog(program, person, photoPath, QStringLiteral("picture-file"));
        STEP(picked.isEmpty(), picked);
        const std::optional<Control> picture =
            waitForControl(program, person, QStringLiteral("imagePicture"));
        STEP(picture, QStringLiteral("the sent picture did not show in the room: ") +
                          controlNames(program, person));
        STEP(person.lookUntil([&](const QImage& image) {
            return countMatching(image, picture->rect, isFace) > 200;
        }),
             QStringLiteral("the picture's bubble does not show the picture"));
        person.keep(QStringLiteral("picture"));
        bool sentImage = false;
        for (const auto& request : sentRequests<SendMeetingMessageRequest>(
                 *m_backend, QStringLiteral("/ApiService/SendMeetingMessage")))
            sentImage |= request.meetingmessage().type() == MT_IMAGE &&
                         !request.meetingmessage().storagepath().empty();
        STEP(sentImage, QStringLiteral("no picture message with its file reached the backend"));
        STEP(person.click(picture->rect.center()), QStringLiteral("cannot click the picture"));
        STEP(waitForControl(program, person, QStringLiteral("imageDetailScreen")),
             QStringLiteral("the picture's page did not open"));
        person.keep(QStringLiteral("picture-page"));
        STEP(clickControl(program, person, QStringLiteral("imageDetailBack")),
             QStringLiteral("the picture's page shows no back button"));
        STEP(QTest::qWaitFor(
                 [&] {
                     return !program.control(person.window(),
                                             QStringLiteral("imageDetailScreen")) &&
                            program.control(person.window(), QStringLiteral("roomComposer"));
                 },
                 kStepTimeoutMs),
             QStringLiteral("back did not show the room again"));

        // The summary's page, and its translation into Korean.
        STEP(clickControl(program, person, QStringLiteral("summaryPreview"), hasText),
             QStringLiteral("cannot click the summary"));
        STEP(waitForControl(program, person, QStringLiteral("summaryMarkdown")),
             QStringLiteral("the summary's page did not open: ") + controlNames(program, person));
        person.keep(QStringLiteral("summary-page"));
        STEP(clickControl(program, person, QStringLiteral("translateSummary")),
             QStringLiteral("the summary's page shows no translate button"));
        STEP(clickControl(program, person, QStringLiteral("language_ko")),
             QStringLiteral("the language sheet offers no Korean"));
        const auto translated = [&] {
            for (const QString& preview :
                 textsOf(program, person, QStringLiteral("summaryPreview")))
                if (preview.contains(QStringLiteral("[ko]")))
                    return true;
            return false;
        };
        STEP(QTest::qWaitFor(translated, kStepTimeoutMs),
             QStringLiteral("the translated summary did not arrive in the room: ") +
                 textsOf(program, person, QStringLiteral("summaryPreview")).join(QLatin1Char('|')));
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("translated"));
        STEP(!program.control(person.window(), QStringLiteral("summaryMarkdown")),
             QStringLiteral("the summary's page stayed open after the translation"));

        // The card opens the guest's page; its back button shows the room again.
        STEP(clickControl(program, person, QStringLiteral("guestCard")),
             QStringLiteral("cannot click the guest's card"));
        const std::optional<Control> guestPage =
            waitForControl(program, person, QStringLiteral("guestProfileDetailScreen"));
        STEP(guestPage && textsOf(program, person, QStringLiteral("detailValue"))
                              .contains(QStringLiteral("bo.kim@example.com")),
             QStringLiteral("the guest's page did not open with the guest's address: ") +
                 controlNames(program, person));
        person.keep(QStringLiteral("guest-page"));
        const std::optional<Control> guestBack =
            controlInside(program, person, QStringLiteral("appBarBackButton"), guestPage->rect);
        STEP(guestBack && person.click(guestBack->rect.center()),
             QStringLiteral("the guest's page shows no back button"));
        STEP(QTest::qWaitFor(
                 [&] {
                     return !program.control(person.window(),
                                             QStringLiteral("guestProfileDetailScreen"));
                 },
                 kStepTimeoutMs),
             QStringLiteral("back did not close the guest's page"));
        program.terminate();
    }

    // The settings' storage screen counts the files of the meetings recorded here; a meeting's
    // files page lists them, and deleting them all removes the sent recording's files from the
    // disk and from the count.
    void managesTheStoredFiles() {
        if (m_recordedMessage.isEmpty())
            QSKIP("the pause run sent no recording");
        const QDir folder(audioFolder(m_recordedMeeting));
        const auto sentFiles = [&] {
            return folder.entryList({m_recordedMessage + QStringLiteral("*")}, QDir::Files);
        };
        QVERIFY2(!sentFiles().isEmpty(), "the sent recording left no file to manage");

        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("paths-storage"));
        const auto why = failureReporter(program, person);
        const QString shell = startInShell(program, person);
        STEP(shell.isEmpty(), shell);
        STEP(clickControl(program, person, QStringLiteral("sidebarSettings")),
             QStringLiteral("cannot click the settings"));
        const std::optional<Control> storageRow =
            scrolledIntoView(program, person, QStringLiteral("storageRow"));
        STEP(storageRow && person.click(storageRow->rect.center()),
             QStringLiteral("the settings show no storage row"));
        const auto counted = [](const Control& total) {
            return !total.text.isEmpty() && total.text != QStringLiteral("0 B");
        };
        const std::optional<Control> total =
            waitForControl(program, person, QStringLiteral("totalSize"), counted);
        STEP(total, QStringLiteral("the storage screen counts nothing: ") +
                        textsOf(program, person, QStringLiteral("totalSize")).join(QString()));
        const std::optional<Control> list =
            waitForControl(program, person, QStringLiteral("meetingStorageList"));
        STEP(list, QStringLiteral("the storage screen lists no meeting: ") +
                       controlNames(program, person));
        person.keep(QStringLiteral("storage"));

        // The recorded meeting's row is the one whose files page the log names.
        const QString entering = QStringLiteral("Running cleanup before entering meeting ");
        int opened = -1;
        for (int row = 0; row < 6 && opened < 0; ++row) {
            const qsizetype seen = program.log().count(entering);
            STEP(person.click(QPoint(list->rect.left() + 80, list->rect.top() + 40 + row * 96)),
                 QStringLiteral("cannot click a meeting's row"));
            STEP(QTest::qWaitFor([&] { return program.log().count(entering) > seen; },
                                 kStepTimeoutMs),
                 QStringLiteral("a meeting's row opened no files page"));
            const QString& log = program.log();
            const qsizetype at = log.lastIndexOf(entering) + entering.size();
            if (log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at).trimmed() ==
                m_recordedMeeting) {
                opened = row;
                break;
            }
            const std::optional<Control> back =
                waitForControl(program, person, QStringLiteral("appBarBackButton"));
            STEP(back && person.click(back->rect.center()),
                 QStringLiteral("another meeting's files page shows no back button"));
            STEP(waitForControl(program, person, QStringLiteral("meetingStorageList")),
                 QStringLiteral("back did not show the storage screen"));
        }
        STEP(opened >= 0, QStringLiteral("no row opened the recorded meeting's files"));
        STEP(waitForControl(program, person, QStringLiteral("fileRow")),
             QStringLiteral("the meeting's files page lists no file: ") +
                 controlNames(program, person));
        person.keep(QStringLiteral("meeting-files"));
        STEP(clickControl(program, person, QStringLiteral("deleteAllButton")),
             QStringLiteral("the files page offers no delete-all"));
        STEP(waitForControl(program, person, QStringLiteral("dialogButton2")),
             QStringLiteral("the delete was not asked about"));
        person.keep(QStringLiteral("delete-question"));
        STEP(clickControl(program, person, QStringLiteral("dialogButton2")),
             QStringLiteral("cannot click Delete"));
        STEP(QTest::qWaitFor([&] { return sentFiles().isEmpty(); }, kStepTimeoutMs),
             QStringLiteral("the sent recording's files stayed on the disk: ") +
                 sentFiles().join(QLatin1Char(' ')));
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("deleted"));
        program.terminate();
    }

    // A recording that reaches its time limit (twelve seconds here, through release.env's
    // override) stops by itself, says so, and is sent at that length.
    void stopsARecordingAtItsTimeLimit() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        HeardSpeech speech;
        const QString speechError = speech.start(60.0);
        QVERIFY2(speechError.isEmpty(), qPrintable(speechError));
        const QString overrides = m_dir.filePath(QStringLiteral("short-limit.env"));
        {
            QFile file(overrides);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("RECORDING_MAX_SECONDS=12\n");
        }
        QProcessEnvironment environment = speech.environment();
        environment.insert(QStringLiteral("MAVUNT_ENV_OVERRIDES"), overrides);

        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("paths-time-limit"));
        const auto why = failureReporter(program, person);
        const QString shell = startInShell(program, person, environment);
        STEP(shell.isEmpty(), shell);
        STEP(clickControl(program, person, QStringLiteral("createMeetingButton")),
             QStringLiteral("cannot click the create button"));
        STEP(program.waitForLog(QStringLiteral("Message ID: ")),
             QStringLiteral("the new meeting's room did not start recording"));
        const QString messageId = lastMessageId(program.log());
        STEP(waitForControl(program, person, QStringLiteral("barStopButton")),
             QStringLiteral("the live-transcript bar shows no stop button while recording"));
        person.keep(QStringLiteral("recording"));
        STEP(program.waitForLog(
                 QStringLiteral("[MeetingRoom] Toast: ") +
                 QStringLiteral("Recording automatically stopped after maximum time")),
             QStringLiteral("the recording did not stop at its limit"));
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("stopped"));
        QList<SendMeetingMessageRequest> sent;
        STEP(QTest::qWaitFor(
                 [&] {
                     sent.clear();
                     for (const auto& request : sentRequests<SendMeetingMessageRequest>(
                              *m_backend, QStringLiteral("/ApiService/SendMeetingMessage"))) {
                         if (text(request.meetingmessage().id()) == messageId)
                             sent.append(request);
                     }
                     return !sent.isEmpty();
                 },
                 kStepTimeoutMs),
             QStringLiteral("the stopped recording was not sent"));
        const int duration = sent.first().meetingmessage().durationseconds();
        // The audio's length: what waited in the test's pipe and its feeder before the start (up
        // to about two seconds) may come in besides.
        STEP(duration >= 11 && duration <= 15,
             QStringLiteral("the recording stopped at its limit lasts %1 s").arg(duration));
        STEP(waitForControl(program, person, QStringLiteral("recordButton")) &&
                 !program.control(person.window(), QStringLiteral("barStopButton")),
             QStringLiteral("the room still shows a running recording"));
        person.keep(QStringLiteral("sent"));
        m_limitMeeting = text(sent.first().meetingmessage().meetingid());
        m_limitMessage = messageId;
        program.terminate();
    }

    // The player of a recording whose local file is more than a tenth larger than the server's
    // copy uploads the local one again. The first player goes while it still waits for the
    // server's size (the card clicked again): nothing of it runs on, the program lives on, and
    // the second player's check re-uploads the file.
    void repairsAShortServerCopyFromThePlayer() {
        if (m_limitMessage.isEmpty())
            QSKIP("the time-limit run sent no recording");
        const QString local = audioFolder(m_limitMeeting) + QLatin1Char('/') + m_limitMessage +
                              QStringLiteral(".ogg");
        {
            // What a cut-short upload leaves: the server holds less than the device.
            QFile file(local);
            QVERIFY2(file.open(QIODevice::Append), qPrintable(local));
            QVERIFY(file.write(QByteArray(int(file.size() / 3), '\0')) > 0);
        }
        const QString metadata = QStringLiteral("/mavunt.cloud.Storage/GetMetadata");
        const QString upload = QStringLiteral("/mavunt.cloud.Storage/Upload");
        QVERIFY(m_backend->control().clearJournal().ok());
        // The first size check is held past its deadline: it fails while the second player's runs.
        QVERIFY(m_backend->control().scriptDelay(metadata, 20000, 1).ok());
        PulseServer pulse;
        const QString pulseError = pulse.start();
        QVERIFY2(pulseError.isEmpty(), qPrintable(pulseError));
        QProcessEnvironment sound;
        sound.insert(QStringLiteral("PULSE_SERVER"), pulse.address());

        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("paths-audio-repair"));
        const auto why = failureReporter(program, person);
        const QString shell = startInShell(program, person, sound);
        STEP(shell.isEmpty(), shell);
        const QString opened = openRoom(program, m_limitMeeting, sound);
        STEP(opened.isEmpty(), opened);
        // The recording was transcribed and summarised since it was sent: the summary's bubble
        // below the card moves it, so the card is looked for once the summary shows. The summary
        // waits for the backend's recogniser, which a loaded machine makes slow.
        STEP(QTest::qWaitFor(
                 [&] {
                     return program.control(person.window(), QStringLiteral("summaryBubble")) ||
                            !program.isRunning();
                 },
                 kRecognitionWaitMs) &&
                 waitForControl(program, person, QStringLiteral("summaryBubble")),
             QStringLiteral("the room shows no summary of the transcribed recording"));
        const std::optional<Control> card =
            waitForControl(program, person, QStringLiteral("audioCard"));
        STEP(card && person.click(card->rect.center()), QStringLiteral("cannot click the card"));
        STEP(waitForControl(program, person, QStringLiteral("audioPlayerTabs")),
             QStringLiteral("the player did not open: ") + controlNames(program, person));
        person.keep(QStringLiteral("player"));
        const auto calls = [&](const QString& method) {
            const auto made = m_backend->control().journal(method);
            return made ? made->size() : qsizetype(0);
        };
        // Clicked again while the first player's size check still waits (the card may have moved
        // since the player took its place beside the room).
        const std::optional<Control> again =
            waitForControl(program, person, QStringLiteral("audioCard"));
        STEP(!program.log().contains(QStringLiteral("[REUPLOAD-CHECK] Local: ")) && again &&
                 person.click(again->rect.center()),
             QStringLiteral("the first size check was answered before the card could be clicked "
                            "again"));
        STEP(program.waitForLog(QStringLiteral("[REUPLOAD-CHECK] Re-uploaded ") + m_limitMessage),
             QStringLiteral("the player did not upload the larger local file again"));
        STEP(calls(upload) >= 1, QStringLiteral("the backend got no upload"));
        STEP(QTest::qWaitFor([&] { return calls(metadata) >= 2 || !program.isRunning(); },
                             kStepTimeoutMs) &&
                 program.isRunning(),
             QStringLiteral("the program ended after the first player went"));
        // Still there, and still answering: the player opens once more.
        const std::optional<Control> last =
            waitForControl(program, person, QStringLiteral("audioCard"));
        STEP(last && person.click(last->rect.center()) &&
                 waitForControl(program, person, QStringLiteral("audioPlayerTabs")),
             QStringLiteral("the player does not open any more"));
        person.keep(QStringLiteral("player-again"));
        program.terminate();
    }

    // After the room's paths (recordings paused, stopped at their limit and repaired, a picture
    // taken in, stored files downloaded and deleted, a summary translated): every file the
    // program wrote in its data folder is 0600 and every folder 0700, Qt's own too: the file
    // dialog that picked the picture kept its state in the program's config folder.
    void leavesItsDataToItsUserAlone() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        const QString data = m_dir.path() + QStringLiteral("/data");
        const QString problems = dataFolderProblems(data);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QFile dialogState(data + QStringLiteral("/config/QtProject.conf"));
        QVERIFY(dialogState.open(QIODevice::ReadOnly));
        QVERIFY(dialogState.readAll().contains("[FileDialog]"));
    }

    // The settings' blocked list shows a user the host blocked; unblocked and blocked again from
    // there; then the host reports that user from the settings.
    void unblocksAndReportsAUser() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        BackendClient client(*m_backend);
        const Caller bob =
            client.caller(QStringLiteral("paths-bob"), QStringLiteral("bob@example.com"));
        const QString bobProfile =
            namedUser(client, bob, QStringLiteral("Bob"), QStringLiteral("Stone"));
        QVERIFY(!bobProfile.isEmpty());
        BlockProfilesRequest block;
        block.add_profileids(bobProfile.toStdString());
        BlockProfilesResponse blocked;
        QVERIFY(client
                    .as(client.caller(m_uid),
                        [&](grpc::ClientContext* c) {
                            return client.api().BlockProfiles(c, block, &blocked);
                        })
                    .ok() &&
                blocked.success());

        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("paths-block-report"));
        const auto why = failureReporter(program, person);
        const QString shell = startInShell(program, person);
        STEP(shell.isEmpty(), shell);
        STEP(clickControl(program, person, QStringLiteral("sidebarSettings")),
             QStringLiteral("cannot click the settings"));
        STEP(clickControl(program, person, QStringLiteral("blockedListRow")),
             QStringLiteral("the settings show no blocked list"));
        const auto says = [](const QString& label) {
            return [label](const Control& shown) { return shown.text.trimmed() == label; };
        };
        STEP(waitForControl(program, person, QStringLiteral("blockToggle"),
                            says(QStringLiteral("Unblock"))),
             QStringLiteral("the blocked list shows no blocked user: ") +
                 controlNames(program, person));
        person.keep(QStringLiteral("blocked-list"));
        const auto blockedNow = [&] {
            GetBlockedProfilesRequest asked;
            GetBlockedProfilesResponse answer;
            const bool read = client
                                  .as(client.caller(m_uid),
                                      [&](grpc::ClientContext* c) {
                                          return client.api().GetBlockedProfiles(c, asked, &answer);
                                      })
                                  .ok();
            return read && answer.profiles_size() == 1 &&
                   text(answer.profiles(0).id()) == bobProfile;
        };
        STEP(clickControl(program, person, QStringLiteral("blockToggle")),
             QStringLiteral("cannot click Unblock"));
        STEP(waitForControl(program, person, QStringLiteral("blockToggle"),
                            says(QStringLiteral("Block"))) &&
                 QTest::qWaitFor([&] { return !blockedNow(); }, kStepTimeoutMs),
             QStringLiteral("the user was not unblocked"));
        person.keep(QStringLiteral("unblocked"));
        STEP(clickControl(program, person, QStringLiteral("blockToggle")),
             QStringLiteral("cannot click Block"));
        STEP(waitForControl(program, person, QStringLiteral("blockToggle"),
                            says(QStringLiteral("Unblock"))) &&
                 QTest::qWaitFor(blockedNow, kStepTimeoutMs),
             QStringLiteral("the user was not blocked again"));
        STEP(clickControl(program, person, QStringLiteral("appBarBackButton")),
             QStringLiteral("the blocked list shows no back button"));

        // The report: the blocked user offered, a kind picked, sent, confirmed.
        const std::optional<Control> reportRow =
            scrolledIntoView(program, person, QStringLiteral("reportUserRow"));
        STEP(reportRow && person.click(reportRow->rect.center()),
             QStringLiteral("the settings show no report row"));
        STEP(clickControl(program, person, QStringLiteral("reportUserButton")),
             QStringLiteral("the report offers no user: ") + controlNames(program, person));
        const QString kind = QStringLiteral("reportType%1").arg(int(EREPORT_BULLYING));
        STEP(clickControl(program, person, kind),
             QStringLiteral("the report offers no kinds: ") + controlNames(program, person));
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("report"));
        STEP(clickControl(program, person, QStringLiteral("reportSubmit")),
             QStringLiteral("cannot click submit"));
        QList<CreateReportRequest> reports;
        STEP(QTest::qWaitFor(
                 [&] {
                     reports = sentRequests<CreateReportRequest>(
                         *m_backend, QStringLiteral("/ApiService/CreateReport"));
                     return !reports.isEmpty();
                 },
                 kStepTimeoutMs),
             QStringLiteral("no report reached the backend"));
        STEP(text(reports.first().targetid()) == bobProfile &&
                 reports.first().reporttype() == EREPORT_BULLYING,
             QStringLiteral("the report names another user or kind"));
        STEP(waitForControl(program, person, QStringLiteral("dialogButton1")),
             QStringLiteral("the report was not confirmed"));
        person.keep(QStringLiteral("report-sent"));
        STEP(clickControl(program, person, QStringLiteral("dialogButton1")),
             QStringLiteral("cannot close the confirmation"));
        STEP(waitForControl(program, person, QStringLiteral("reportUserRow")),
             QStringLiteral("the confirmation did not lead back to the settings"));
        program.terminate();
    }

    // A follow-up draft's editor: its signature edited on the signature page and saved; the
    // editor shows the new signature, and so does the next start of the program.
    void editsTheSignatureOfAFollowUpEmail() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        BackendClient client(*m_backend);
        CreateMeetingRequest create;
        create.add_participantids(m_uid.toStdString());
        create.add_participantids("em:ann.lee@example.com");
        create.set_title("Signature");
        CreateMeetingResponse created;
        QVERIFY(client
                    .as(client.caller(m_uid),
                        [&](grpc::ClientContext* c) {
                            return client.api().CreateMeeting(c, create, &created);
                        })
                    .ok());
        const QString meetingId = text(created.meeting().id());
        GenFollowUpEmailRequest draft;
        draft.set_meetingid(meetingId.toStdString());
        draft.set_participantid("em:ann.lee@example.com");
        GenFollowUpEmailResponse drafted;
        QVERIFY(client
                    .as(client.caller(m_uid),
                        [&](grpc::ClientContext* c) {
                            return client.api().GenFollowUpEmail(c, draft, &drafted);
                        })
                    .ok());
        const QString signature = QStringLiteral("Mina Kim, weekly reviews");

        for (const bool again : {false, true}) {
            Program program;
            Person person(m_display.name(), m_dir.path(),
                          again ? QStringLiteral("paths-signature-again")
                                : QStringLiteral("paths-signature"));
            const auto why = failureReporter(program, person);
            const QString shell = startInShell(program, person);
            STEP(shell.isEmpty(), shell);
            const QString opened = openRoom(program, meetingId);
            STEP(opened.isEmpty(), opened);
            const std::optional<Control> tabs =
                waitForControl(program, person, QStringLiteral("roomTabs"));
            STEP(tabs && person.click(QPoint(tabs->rect.left() + tabs->rect.width() * 3 / 4,
                                             tabs->rect.center().y())),
                 QStringLiteral("cannot click the Private tab"));
            std::optional<Control> details;
            STEP(waitForControl(program, person, QStringLiteral("followUpBubble"),
                                [&](const Control& bubble) {
                                    details =
                                        controlInside(program, person,
                                                      QStringLiteral("viewDetails"), bubble.rect);
                                    return details.has_value();
                                }),
                 QStringLiteral("the draft's bubble did not show in the Private tab: ") +
                     controlNames(program, person));
            STEP(person.click(details->rect.center()), QStringLiteral("cannot click View Details"));
            const auto showsSignature = [&](const Control& view) {
                return view.text.contains(signature);
            };
            if (again) {
                STEP(waitForControl(program, person, QStringLiteral("signatureView"),
                                    showsSignature),
                     QStringLiteral("the next start shows another signature: ") +
                         textsOf(program, person, QStringLiteral("signatureView"))
                             .join(QLatin1Char('|')));
                person.keep(QStringLiteral("editor"));
                program.terminate();
                break;
            }
            STEP(waitForControl(program, person, QStringLiteral("signatureView")),
                 QStringLiteral("the editor shows no signature: ") + controlNames(program, person));
            person.keep(QStringLiteral("editor"));
            STEP(clickControl(program, person, QStringLiteral("editSignature")),
                 QStringLiteral("the editor offers no signature change"));
            const std::optional<Control> editor =
                waitForControl(program, person, QStringLiteral("signatureEditor"));
            STEP(editor, QStringLiteral("the signature page did not open"));
            STEP(person.click(editor->rect.center()) && person.keys({QStringLiteral("ctrl+a")}) &&
                     person.type(signature),
                 QStringLiteral("cannot type the signature"));
            STEP(waitForControl(
                     program, person, QStringLiteral("signatureEditor"),
                     [&](const Control& field) { return field.text.contains(signature); }),
                 QStringLiteral("the typed signature did not show"));
            person.keep(QStringLiteral("signature-page"));
            STEP(clickControl(program, person, QStringLiteral("saveSignature")),
                 QStringLiteral("cannot click Save"));
            STEP(waitForControl(program, person, QStringLiteral("signatureView"), showsSignature) &&
                     !program.control(person.window(), QStringLiteral("signatureEditScreen")),
                 QStringLiteral("the editor did not come back with the new signature: ") +
                     textsOf(program, person, QStringLiteral("signatureView"))
                         .join(QLatin1Char('|')));
            person.keep(QStringLiteral("editor-signed"));
            program.terminate();
        }
    }

    // Last: the account's withdrawal from the settings, a reason picked, confirmed; the program
    // goes back to the sign-in and the backend no longer knows the user.
    void withdrawsTheAccount() {
        if (m_uid.isEmpty())
            QSKIP("the newcomer did not get into the shell");
        Program program;
        Person person(m_display.name(), m_dir.path(), QStringLiteral("paths-withdraw"));
        const auto why = failureReporter(program, person);
        const QString shell = startInShell(program, person);
        STEP(shell.isEmpty(), shell);
        STEP(clickControl(program, person, QStringLiteral("sidebarSettings")),
             QStringLiteral("cannot click the settings"));
        const std::optional<Control> withdrawRow =
            scrolledIntoView(program, person, QStringLiteral("deleteAccountRow"));
        STEP(withdrawRow && person.click(withdrawRow->rect.center()),
             QStringLiteral("the settings show no delete-account row"));
        STEP(clickControl(program, person, QStringLiteral("withdrawReason2")),
             QStringLiteral("the withdrawal offers no reasons: ") + controlNames(program, person));
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("reason"));
        STEP(clickControl(program, person, QStringLiteral("withdrawSubmit")),
             QStringLiteral("cannot click submit"));
        STEP(waitForControl(program, person, QStringLiteral("dialogButton1")),
             QStringLiteral("the withdrawal was not asked about: ") +
                 controlNames(program, person));
        person.keep(QStringLiteral("question"));
        STEP(clickControl(program, person, QStringLiteral("dialogButton1")),
             QStringLiteral("cannot confirm the withdrawal"));
        STEP(QTest::qWaitFor(
                 [&] {
                     return !sentRequests<WithdrawRequest>(*m_backend,
                                                           QStringLiteral("/ApiService/Withdraw"))
                                 .isEmpty();
                 },
                 kStepTimeoutMs),
             QStringLiteral("the backend was not asked to withdraw the account"));
        STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: login")),
             QStringLiteral("the program did not go back to the sign-in"));
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("signed-out"));
        program.terminate();
    }
};

QTEST_GUILESS_MAIN(PathsEndToEndTest)
#include "test_paths_end_to_end.moc"
