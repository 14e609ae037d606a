// Creating, renaming and deleting meetings against the local backend: the participant list sent,
// the rename written as the store's own time (and refused for somebody who takes no part), and
// the recording of a meeting stopped before the meeting is deleted.
#include "api_test_support.h"
#include "media/virtual_timers.h"
#include "support/real_work.h"

#include "api/meeting_grpc_interface.h"
#include "cloud/document_store.h"
#include "core/logger.h"
#include "recording/file_audio_source.h"
#include "recording/meeting_recording_service.h"
#include "state/meeting_actions.h"
#include "state/meeting_tab_service.h"

#include "meeting.pb.h"

#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using RenameResult = state::MeetingActions::RenameResult;

// Test columns travel as QVariant, which needs the type registered. The macro belongs outside
// every namespace, hence the full name.
Q_DECLARE_METATYPE(mavunt::state::MeetingActions::RenameResult)

namespace {

const QString kAlice = QStringLiteral("alice");

} // namespace

// All slots share one backend with alice signed in, and each makes the meetings it needs. A test
// that signs in somebody else has to sign alice in again before it ends, because the others rely
// on her being the current user.
class MeetingActionsTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;

    state::MeetingActions& actions() { return m_fixture.state().meetingActions; }

    // A failed or refused read gives nullopt, while a document that is merely absent would give a
    // snapshot whose exists() is false. The deletion test relies on the first case, the creation
    // test asks about both.
    std::optional<cloud::DocumentSnapshot> readMeeting(const QString& id) {
        auto snapshot = waitTask(m_fixture.app()
                                     .firestore()
                                     ->doc(QStringLiteral("meeting/") + id)
                                     .get(cloud::Source::Server));
        if (!snapshot)
            return std::nullopt;
        return snapshot.value();
    }

    // Gives a meeting with no invited participants and no title, which is why the rename tests
    // expect an empty title wherever nothing was written. A failed creation comes back as an empty
    // id.
    QString createdMeeting() {
        const auto created = waitTask(actions().createMeeting(false));
        return created ? created->id() : QString();
    }

private slots:
    // The start returns its error as text and an empty string on success, so comparing with an
    // empty string prints the reason when it fails.
    void initTestCase() { QCOMPARE(m_fixture.startSignedIn(kAlice), QString()); }

    void cleanupTestCase() { m_fixture.stop(); }

    // The current user is appended to the list unless already in it, and the given order is kept:
    // bob alone becomes bob, alice, while alice, bob is sent as it stands.
    void createAddsTheUserOnce_data() {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("none") << QStringList{} << QStringList{kAlice};
        QTest::newRow("others") << QStringList{"em:bob@example.com"}
                                << QStringList{"em:bob@example.com", kAlice};
        QTest::newRow("already there") << QStringList{kAlice, "em:bob@example.com"}
                                       << QStringList{kAlice, "em:bob@example.com"};
    }

    void createAddsTheUserOnce() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, sent);
        // The journal still holds the CreateMeeting calls of earlier rows and tests; without
        // clearing it the count of one below would not hold.
        QVERIFY(m_fixture.control().clearJournal().ok());
        const auto created = waitTask(actions().createMeeting(true, given));
        QVERIFY(created);
        const auto calls = m_fixture.calls(QStringLiteral("/ApiService/CreateMeeting"));
        QCOMPARE(calls.size(), 1);
        // Decodes the recorded call, so the comparison covers what was really sent and not only
        // what the client returned.
        const auto request = ApiFixture::request<CreateMeetingRequest>(calls.front());
        QStringList ids;
        for (const std::string& id : request.participantids())
            ids.append(QString::fromStdString(id));
        QCOMPARE(ids, sent);
        // Only the presence of the start time is checked, since no start was passed in that could
        // be compared.
        QVERIFY(request.has_startat());

        // The new meeting is current, with its record flag, once the turn has ended.
        state::MeetingTabService& tab = *m_fixture.root().state().meetingTab;
        QTRY_VERIFY_WITH_TIMEOUT(tab.isInSpecificMeeting(created->id()), kRealWorkWaitMs);
        // This is the true handed to createMeeting above, carried over to the tab.
        QVERIFY(tab.autoStartRecording.get());
        // The backend wrote the document with its own time.
        const auto document = readMeeting(created->id());
        QVERIFY(document && document->exists());
        // The conversion yields a value only for a timestamp field, so a missing updatedAt or one
        // of another type fails here.
        QVERIFY(document->get(QStringLiteral("updatedAt")).toTimestamp());
    }

    // The caller gets a fixed message of the client; the backend's own text, "down", does not
    // replace it.
    void createFailureIsReported() {
        QVERIFY(m_fixture.control()
                    .scriptStatus(QStringLiteral("/ApiService/CreateMeeting"), 14, "down")
                    .ok());
        const auto created = waitTask(actions().createMeeting(false));
        QVERIFY(!created);
        QCOMPARE(created.error().message, QStringLiteral("Failed to create meeting"));
    }

    // The title is trimmed before it is judged: "  Weekly sync  " is stored as "Weekly sync", and
    // three blanks become empty and are refused like an empty title. The stored column is empty
    // for refused rows because the new meeting had no title to keep.
    void rename_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<RenameResult>("result");
        QTest::addColumn<QString>("stored");
        QTest::newRow("trimmed") << "  Weekly sync  " << RenameResult::updated << "Weekly sync";
        QTest::newRow("blanks only") << "   " << RenameResult::invalidTitle << "";
        QTest::newRow("empty") << "" << RenameResult::invalidTitle << "";
    }

    void rename() {
        QFETCH(QString, title);
        QFETCH(RenameResult, result);
        QFETCH(QString, stored);
        const QString id = createdMeeting();
        QVERIFY(!id.isEmpty());
        const auto before = readMeeting(id);
        QVERIFY(before);
        QTest::qWait(5); // so that a written server time differs

        QCOMPARE(waitTask(actions().updateMeetingTitleFirestore(id, title)), result);
        const auto after = readMeeting(id);
        QVERIFY(after);
        // A document without a title field reads as an empty string here, which is what the
        // refused rows expect.
        QCOMPARE(after->get(QStringLiteral("title")).toString().value_or(QString()), stored);
        // An accepted rename writes the same text to title and userSetTitle and moves updatedAt
        // forward.
        if (result == RenameResult::updated) {
            QCOMPARE(after->get(QStringLiteral("userSetTitle")).toString(), stored);
            QVERIFY(*before->get(QStringLiteral("updatedAt")).toTimestamp() <
                    *after->get(QStringLiteral("updatedAt")).toTimestamp());
        } else {
            // updateTime belongs to the document and not to its fields, so an equal value shows
            // that a refused title caused no write at all, not even one with the same contents.
            QCOMPARE(after->updateTime(), before->updateTime());
        }
    }

    // The comparison with the stored title comes after trimming: " Plan " becomes "Plan", equals
    // what is stored and is reported as unchanged. Skipping the write keeps the document's update
    // time as it was.
    void renameToTheSameTitleWritesNothing() {
        const QString id = createdMeeting();
        QCOMPARE(waitTask(actions().updateMeetingTitleFirestore(id, QStringLiteral("Plan"))),
                 RenameResult::updated);
        const auto before = readMeeting(id);
        QVERIFY(before);
        QCOMPARE(waitTask(actions().updateMeetingTitleFirestore(id, QStringLiteral(" Plan "))),
                 RenameResult::unchanged);
        const auto after = readMeeting(id);
        QVERIFY(after);
        QCOMPARE(after->updateTime(), before->updateTime());
    }

    void renameByANonParticipantIsRefused() {
        const QString id = createdMeeting();
        // This user is not among the meeting's participants, so the attempt has to fail at the
        // backend and come back as failed, with the reason in the log.
        QVERIFY(m_fixture.signIn(QStringLiteral("mallory")));
        core::LogCapture log;
        QCOMPARE(waitTask(actions().updateMeetingTitleFirestore(id, QStringLiteral("Mine now"))),
                 RenameResult::failed);
        QVERIFY(log.contains(QStringLiteral("updateMeetingTitleFirestore error: ")));
        // Alice has to be back before the title is read, since she takes part in the meeting, and
        // before the next test, which expects her to be signed in.
        QVERIFY(m_fixture.signIn(kAlice));
        QCOMPARE(readMeeting(id)->get(QStringLiteral("title")).toString().value_or(QString()),
                 QString());
    }

    // Guests are their addresses and numbers: creating a meeting with them, adding more and
    // letting one join writes their ids into requests, answers, documents and the local
    // meeting, and none of those reaches a log line in the clear.
    void guestsAddressesAndNumbersStayOutOfTheLog() {
        // Capturing starts before the first guest id is used, so the lines logged by the creation
        // are searched too.
        core::LogCapture log;
        const auto created = waitTask(actions().createMeeting(
            false, {QStringLiteral("em:bob.guest@example.com"), QStringLiteral("nm:Bob Guest")}));
        QVERIFY(created);
        api::MeetingGrpcInterface& meetings = m_fixture.root().api().meetings;
        QVERIFY(waitTask(
            meetings.addMeetingParticipants(created->id(), {QStringLiteral("pn:+821055501234"),
                                                            QStringLiteral("li:carol-linked")})));
        // The join request is written directly because the decision below needs a pending document
        // to act on.
        QVERIFY(
            m_fixture.control()
                .writeDocument(QStringLiteral("meeting/%1/join_request/join-1").arg(created->id()),
                               cloud::WriteMode::Set,
                               {{QStringLiteral("participantId"),
                                 core::DocValue(QStringLiteral("em:dan.joiner@example.org"))},
                                {QStringLiteral("status"), core::DocValue("pending")}})
                .ok());
        QVERIFY(waitTask(meetings.decideMeetingJoin(true, QStringLiteral("join-1"),
                                                    QStringLiteral("em:dan.joiner@example.org"),
                                                    created->id())));
        // The meeting list hears of the changes too.
        state::MeetingTabService& tab = *m_fixture.root().state().meetingTab;
        tab.startListeningToMeetings(kAlice);
        // Six are alice, the two guests given at creation, the two added afterwards and the one
        // who was let in. Waiting for all of them ensures that the list has processed the ids
        // before the log is examined.
        QTRY_VERIFY(tab.getMeetingById(created->id()) &&
                    tab.getMeetingById(created->id())->participantIds().size() == 6);

        const QString all = log.lines().join(QLatin1Char('\n'));
        // Masked ids must be present, otherwise the search below would also succeed on a log that
        // never mentioned a guest.
        QVERIFY2(all.contains(QStringLiteral("em:***")) && all.contains(QStringLiteral("pn:***")),
                 qPrintable(all));
        // Fragments are searched instead of whole ids, so an id that is only partly masked is
        // found as well. The number +821055501234 is looked for by its last eight digits and in a
        // hyphenated spelling. On failure the fragment itself is printed.
        for (const char* personal : {"bob.guest", "Bob Guest", "dan.joiner", "55501234", "10-5550",
                                     "carol-linked", "example.com", "example.org"})
            QVERIFY2(!all.contains(QLatin1String(personal)), personal);
    }

    void deletingTheRecordedMeetingStopsTheRecordingFirst_data() {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("logged");
        QTest::newRow("running") << false << QStringLiteral("Stopping active recording");
        QTest::newRow("paused") << true << QStringLiteral("Stopping paused recording");
    }

    void deletingTheRecordedMeetingStopsTheRecordingFirst() {
        QFETCH(bool, paused);
        QFETCH(QString, logged);
        // Declared before the engine and therefore destroyed after it, so the directory outlives
        // the recording written into it.
        QTemporaryDir dir;
        // The engine and its audio source work from the same timers object. The lambda below holds
        // its own shared pointer, so the timers live as long as a source can still be made.
        auto timers = std::make_shared<VirtualTimers>();
        recording::MeetingRecordingService::Dependencies deps;
        deps.timers = timers;
        deps.documentsDir = dir.path();
        deps.currentUserId = [] { return kAlice; };
        // Each call makes a new source over 384000 zero bytes held in memory, so no microphone or
        // sound file is needed.
        deps.audioSources = [timers]() -> std::unique_ptr<recording::AudioSource> {
            return std::make_unique<recording::FileAudioSource>(QByteArray(96000 * 4, '\0'),
                                                                timers);
        };
        recording::MeetingRecordingService engine(m_fixture.root().db(), std::move(deps));

        const QString recorded = createdMeeting();
        const QString other = createdMeeting();
        QVERIFY(waitTask(engine.startRecording(recorded, QStringLiteral("msg-1"),
                                               QStringLiteral("unused")))
                    .ok());
        if (paused) {
            engine.pauseRecording();
            QVERIFY(engine.isPaused());
        }

        // Another meeting goes; the recording stays.
        QVERIFY(waitTask(actions().deleteMeeting(other, &engine)));
        // The engine was handed to this deletion too, so the meeting's id has to be compared with
        // the recorded one before anything is stopped.
        QCOMPARE(engine.currentMeetingId(), std::optional<QString>(recorded));

        // Starts only now, so the message found below must come from deleting the recorded meeting
        // and not from the deletion before it.
        core::LogCapture log;
        QVERIFY(waitTask(actions().deleteMeeting(recorded, &engine)));
        // The three questions together show that nothing of the recording is left, whether it was
        // running or paused when the deletion began.
        QVERIFY(!engine.hasActiveRecording());
        QVERIFY(!engine.isPaused());
        QVERIFY(!engine.currentMeetingId().has_value());
        // The wording differs between a running and a paused recording, so this also shows which
        // of the two states the deletion found.
        QVERIFY(log.contains(logged + QStringLiteral(" for meeting ") + recorded +
                             QStringLiteral(" before deletion")));
        // Deleted for everybody: what the backend keeps of it is nobody's to read.
        QVERIFY(!readMeeting(recorded));
    }
};

QTEST_GUILESS_MAIN(MeetingActionsTest)
#include "test_meeting_actions.moc"
