// Message states, deletion, connectivity, the per-message lock, and the recovery wait before an
// audio upload (in virtual time).
#include "sync_test_support.h"

#include "sync/connectivity.h"
#include "sync/keyed_lock.h"

#include <QCoroTimer>
#include <QFileInfo>

using namespace mavunt;
using namespace mavunt::testing;
using sync::EMessageState;
using sync::MeetingMessageSyncService;
using sync::RecoveryCheckResult;
using Reach = QNetworkInformation::Reachability;
using Medium = QNetworkInformation::TransportMedium;

// QTest keeps the cells of a data table as meta-type values, so a type must be known to that
// system before addColumn and QFETCH can carry it. These two serve the tables of states and of
// recovery checks.
Q_DECLARE_METATYPE(EMessageState)
Q_DECLARE_METATYPE(std::optional<qint64>)

class SyncStatesTest : public QObject {
    Q_OBJECT

private:
    // One fixture serves the whole run: it is started once, prepared again by init() before each
    // test function and each data row, and stopped at the end. Tests reuse ids such as "w", so
    // they rely on init() to part them from one another.
    SyncFixture m_fx;

    // A file of the given size, its bytes not mattering.
    QString fileOf(const QString& name, qint64 size) {
        // Opening for writing cuts an existing file to nothing, and resize then gives it its
        // length without any data being written here. If the open fails, the resize is skipped.
        // Either failure only prints a warning and the path is still returned, so the test goes on
        // and fails later at its own check.
        const QString path = m_fx.audioPath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            qWarning("cannot make %s", qPrintable(path));
        return path;
    }

private slots:
    // start() answers with an error text, and an empty one means success. Comparing the text, not
    // a flag, puts the reason into the test's output.
    void initTestCase() { QCOMPARE(m_fx.start(), QString()); }
    void init() { QVERIFY(m_fx.init()); }
    void cleanupTestCase() { m_fx.stop(); }

    // The names are matched exactly. "Sent" differs from "sent" by one capital and reads as
    // unknown, as do an empty name and one outside the set, such as "pending".
    void storedNamesRead_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<EMessageState>("state");
        QTest::newRow("processing") << "processing" << EMessageState::processing;
        QTest::newRow("sending") << "sending" << EMessageState::sending;
        QTest::newRow("uploading") << "uploading" << EMessageState::uploading;
        QTest::newRow("sent") << "sent" << EMessageState::sent;
        QTest::newRow("failed") << "failed" << EMessageState::failed;
        QTest::newRow("unauthorized") << "unauthorized" << EMessageState::unauthorized;
        QTest::newRow("pending") << "pending" << EMessageState::unknown;
        QTest::newRow("empty") << "" << EMessageState::unknown;
        QTest::newRow("other case") << "Sent" << EMessageState::unknown;
    }

    void storedNamesRead() {
        QFETCH(QString, stored);
        QFETCH(EMessageState, state);
        // The raw text goes straight into the row, past the enum, which is how a name that no
        // state has can get there.
        m_fx.storeRow(QStringLiteral("x"), QStringLiteral("MT_TEXT"),
                      [&](db::RMeetingMessage& row) { row.state = stored; });
        QCOMPARE(m_fx.sync().getMessageState(QStringLiteral("x")), state);
        // Many stored texts read as unknown, so there is no single name to return to. The way back
        // from state to name is checked for the known states alone.
        if (state != EMessageState::unknown)
            QCOMPARE(sync::messageStateName(state), stored);
    }

    void missingRowReadsUnknownAndIsNotCreated() {
        // Reading a state for an absent row gives unknown, not an error. Updating one succeeds and
        // still writes the log line about the retry, so neither an ok status nor that line proves
        // that a row was changed. The check of the row shows that the update does not insert one.
        QCOMPARE(m_fx.sync().getMessageState(QStringLiteral("none")), EMessageState::unknown);
        core::LogCapture log;
        QVERIFY(
            waitTask(m_fx.sync().updateMessageState(QStringLiteral("none"), EMessageState::failed))
                .ok());
        QVERIFY(!m_fx.row(QStringLiteral("none")));
        QVERIFY(
            log.contains(QStringLiteral("Message marked as failed and queued for retry: none")));
    }

    // A state change restamps createdAt, so the message moves to the end of its meeting's list.
    void stateChangeMovesMessageLast() {
        m_fx.storeRow(QStringLiteral("a"), QStringLiteral("MT_TEXT"));
        // The pauses of 2 ms let the clock move on between writes. Without them two stamps could
        // be equal, and both the strict comparison below and the order of the list would depend on
        // luck.
        QTest::qWait(2);
        m_fx.storeRow(QStringLiteral("b"), QStringLiteral("MT_TEXT"));
        QVERIFY(
            waitTask(m_fx.sync().updateMessageState(QStringLiteral("a"), EMessageState::sending))
                .ok());
        // This is the stamp left by the change to sending. The later change to failed must give a
        // greater one, which shows that a second change restamps the row too, not just the first.
        const core::Instant first = m_fx.row(QStringLiteral("a"))->createdAt;
        QTest::qWait(2);
        QVERIFY(waitTask(m_fx.sync().updateMessageState(QStringLiteral("a"), EMessageState::failed))
                    .ok());
        QVERIFY(first < m_fx.row(QStringLiteral("a"))->createdAt);
        const auto live = m_fx.sync().getMessagesForMeeting(m_fx.meetingId);
        // Message a was stored first and would lead the list if its stamp had stayed. With the
        // restamp b comes first and a last, already carrying its new state.
        QCOMPARE(live->size(), 2);
        QCOMPARE(live->at(0).id, QStringLiteral("b"));
        QCOMPARE(live->at(1).id, QStringLiteral("a"));
        QCOMPARE(live->at(1).state, QStringLiteral("failed"));
    }

    void failedWriteIsReported() {
        m_fx.storeRow(QStringLiteral("w"), QStringLiteral("MT_TEXT"));
        // Dropping the open database makes the write itself fail. That must come back as an error,
        // unlike the update of an absent row, which counts as success.
        m_fx.api().db().realm.reset();
        const core::Status written =
            waitTask(m_fx.sync().updateMessageState(QStringLiteral("w"), EMessageState::sent));
        QVERIFY(!written.ok());
        // The fixture's database is shared, so it is opened again here for the tests that follow.
        QVERIFY(m_fx.api().resetDatabase());
    }

    void deleteMessage() {
        // The message is sent to the server first and then stored locally under the same id, so
        // the deletion has both a remote message and a local row to work on.
        const auto [sent, error] = waitTask(m_fx.api().api().meetings.sendMeetingMessage(
            models::JMeetingMessage({.id = QStringLiteral("del"),
                                     .meetingId = m_fx.meetingId,
                                     .senderId = kAlice,
                                     .type = MT_TEXT,
                                     .text = QStringLiteral("bye"),
                                     .createdAt = core::Instant::nowUtc()})));
        QVERIFY(sent);
        m_fx.storeRow(QStringLiteral("del"), QStringLiteral("MT_TEXT"));
        // An empty meeting id is turned down with false, and the local row must survive the
        // refused call. The accepted call below uses the same message, so the meeting id is the
        // one difference between them.
        QVERIFY(!waitTask(m_fx.sync().deleteMessage(QString(), QStringLiteral("del"))));
        QVERIFY(m_fx.row(QStringLiteral("del")));
        QVERIFY(waitTask(m_fx.sync().deleteMessage(m_fx.meetingId, QStringLiteral("del"))));
        // The row is polled for, not checked at once, so the test also holds when the local row
        // goes a little after the deletion has reported success.
        QVERIFY(waitUntil([this] { return !m_fx.row(QStringLiteral("del")); }));
    }

    // Both inputs count. Ethernet with local reach is accepted though the internet was not
    // confirmed, while Bluetooth is refused even when reported online. When nothing is known the
    // answer is online, so a platform that cannot tell does not hold up the sync; a plain
    // disconnect is still offline.
    void connectivity_data() {
        QTest::addColumn<Reach>("reachability");
        QTest::addColumn<Medium>("medium");
        QTest::addColumn<bool>("online");
        QTest::newRow("wifi") << Reach::Online << Medium::WiFi << true;
        QTest::newRow("ethernet, local only") << Reach::Local << Medium::Ethernet << true;
        QTest::newRow("bluetooth alone") << Reach::Online << Medium::Bluetooth << false;
        QTest::newRow("disconnected") << Reach::Disconnected << Medium::Unknown << false;
        QTest::newRow("nothing known") << Reach::Unknown << Medium::Unknown << true;
    }

    void connectivity() {
        QFETCH(Reach, reachability);
        QFETCH(Medium, medium);
        QFETCH(bool, online);
        QCOMPARE(sync::isUsableConnection(reachability, medium), online);
    }

    void closedServiceStartsAfresh() {
        // A second service on the fixture's database and media, so that closing it leaves the
        // shared one running.
        MeetingMessageSyncService service(m_fx.api().db().realmUtils, m_fx.media(),
                                          m_fx.api().api().meetings);
        service.setDocumentStore(m_fx.api().app().firestore());
        service.startListeningToMeeting(m_fx.meetingId);
        // Offline is set by hand before closing, so that onInit() has a stale value to get rid of.
        // Without this line the last check could pass on a value that was never touched.
        service.isOnline.set(false);
        service.onClose();
        QCOMPARE(service.listenerCount(), 0);
        service.onInit();
        // Without a network backend instance() is null, and the reopened service must then be
        // online again. With a backend the real network decides, which a test cannot foresee, so
        // any value is accepted.
        QVERIFY(service.isOnline.get() || QNetworkInformation::instance());
    }

    void lockHandsOverInOrder() {
        sync::KeyedLock lock;
        QStringList order;
        // The name is taken by value because it must live in the coroutine's own frame across the
        // waits. What is captured is reached through the lambda object, so holder, lock and order
        // have to outlive the three tasks.
        auto holder = [&](QString name, int holdMs) -> QCoro::Task<void> {
            // The guard holds the key until the coroutine ends, which comes after "out" is
            // recorded. A holder's two entries must therefore stand next to each other, whatever
            // the others do meanwhile.
            sync::KeyedLock::Guard guard = co_await lock.lock(QStringLiteral("m"));
            order.append(name + QStringLiteral(" in"));
            co_await QCoro::sleepFor(std::chrono::milliseconds(holdMs));
            order.append(name + QStringLiteral(" out"));
        };
        // A QCoro task runs at once up to its first real wait. So a takes the lock and sleeps,
        // then b and c queue up behind it in the order of these calls.
        auto a = holder(QStringLiteral("a"), 30);
        auto b = holder(QStringLiteral("b"), 0);
        auto c = holder(QStringLiteral("c"), 0);
        // The holder is not counted as waiting: three tasks, one inside, leaves 2.
        QCOMPARE(lock.waitingCount(QStringLiteral("m")), 2);
        QVERIFY(waitUntil([&] { return order.size() == 6; }));
        // The 30 ms of a give b and c ample time to slip in if the lock let them. Neither of them
        // sleeps for long, so their order shows the queue and not their timing.
        QCOMPARE(order, QStringList({"a in", "a out", "b in", "b out", "c in", "c out"}));
        QVERIFY(!lock.isLocked(QStringLiteral("m")));
    }

    void recoveryCheck_data() {
        // Each cell must have exactly its column's type, hence the qint64(...) around the numbers
        // and a typed empty optional in place of std::nullopt. A part size of 0 means that no part
        // file is made, whereas -1 marks an absent recording, since 0 there would make an empty
        // one.
        QTest::addColumn<qint64>("partBytes");
        QTest::addColumn<qint64>("fileBytes"); // -1: no file
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QList<qint64>>("segments"); // sizes; -1 listed but missing
        QTest::addColumn<bool>("wait");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<std::optional<qint64>>("expected");
        const QList<qint64> none;
        const auto noValue = std::optional<qint64>();
        const QString noWait = QStringLiteral("No recovery needed");
        // The sizes and texts of this table fit 64,000 bytes a second, so 6,400,000 bytes make 100
        // s. The recording also lasts 100 s, which leaves the file sizes to decide. Twice
        // 3,200,000 is exactly the part's size, and exactly twice is not enough.
        QTest::newRow("part twice the file") << qint64(6'400'000) << qint64(3'200'000)
                                             << qint64(100) << none << false << noWait << noValue;
        // One byte less in the recording: twice 3,199,999 is 6,399,998, which the part now
        // exceeds. The wait is needed although both durations are 100 s.
        QTest::newRow("part over twice the file")
            << qint64(6'400'000) << qint64(3'199'999) << qint64(100) << none << true
            << ".pcm.part file is significantly larger: 100s vs current 100s"
            << std::optional<qint64>(100);
        // Here the sizes give no cause, as 25,600,000 is well under twice 20,000,000. The
        // durations decide: 400 s against 99 s waits, and 400 s against 100 s in the next row does
        // not.
        QTest::newRow("part 400 s vs 99 s")
            << qint64(25'600'000) << qint64(20'000'000) << qint64(99) << none << true
            << ".pcm.part file is significantly larger: 400s vs current 99s"
            << std::optional<qint64>(400);
        QTest::newRow("part 400 s vs 100 s") << qint64(25'600'000) << qint64(20'000'000)
                                             << qint64(100) << none << false << noWait << noValue;
        // A part of 400 s alone is no reason to wait when there is no recording beside it. Earlier
        // rows create k.ogg, so this one holds only if their files are gone by now.
        QTest::newRow("part without file")
            << qint64(25'600'000) << qint64(-1) << qint64(0) << none << false << noWait << noValue;
        // Two segments of 1,920,000 bytes make 3,840,000, or 60 s, which is still no cause against
        // a current 0 s. The third is listed but absent; it adds nothing and raises no error.
        QTest::newRow("segments of 60 s")
            << qint64(0) << qint64(-1) << qint64(0) << QList<qint64>{1'920'000, 1'920'000, -1}
            << false << noWait << noValue;
        // Together 3,872,000 bytes, or 60.5 s, which rounds up to 61 and passes the limit that 60
        // s did not.
        QTest::newRow("segments of 61 s")
            << qint64(0) << qint64(-1) << qint64(0) << QList<qint64>{1'920'000, 1'952'000} << true
            << "Unmerged segments detected: 61s vs current 0s" << std::optional<qint64>(61);
    }

    void recoveryCheck() {
        QFETCH(qint64, partBytes);
        QFETCH(qint64, fileBytes);
        QFETCH(qint64, duration);
        QFETCH(QList<qint64>, segments);
        QFETCH(bool, wait);
        QFETCH(QString, reason);
        QFETCH(std::optional<qint64>, expected);
        if (partBytes > 0)
            fileOf(QStringLiteral("k.pcm.part"), partBytes);
        // With -1 the row still names k.ogg though no such file is made. The row is never told of
        // k.pcm.part, so the check has to find that file from the recording's own path.
        const QString ogg = fileBytes >= 0 ? fileOf(QStringLiteral("k.ogg"), fileBytes)
                                           : m_fx.audioPath(QStringLiteral("k.ogg"));
        QStringList paths;
        for (int i = 0; i < segments.size(); ++i) {
            const QString name = QStringLiteral("k_seg%1.pcm").arg(i);
            paths.append(segments[i] >= 0 ? fileOf(name, segments[i]) : m_fx.audioPath(name));
        }
        m_fx.storeRow(
            QStringLiteral("k"), QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
                row.filePath = ogg;
                row.durationSeconds = duration;
                // The segments are stored as a JSON array of strings, joined by hand: two paths a
                // and b become ["a","b"]. With no segments the field keeps its default and is not
                // set to an empty array.
                if (!paths.isEmpty())
                    row.pcmTempPath = QStringLiteral("[\"") + paths.join(QStringLiteral("\",\"")) +
                                      QStringLiteral("\"]");
            });
        // The outer brackets keep the commas inside the braces from being read as further
        // arguments of the macro. The whole result is compared: decision, reason text and expected
        // seconds.
        QCOMPARE(m_fx.sync().shouldWaitForRecovery(QStringLiteral("k")),
                 (RecoveryCheckResult{wait, reason, expected}));
    }

    void recoveryCheckOddRows() {
        // Neither an absent row nor a broken segment list may hold an upload back. The first is
        // told by its reason, the second by a log line, and the check goes on as if no segments
        // needed a wait.
        QCOMPARE(m_fx.sync().shouldWaitForRecovery(QStringLiteral("none")).reason,
                 QStringLiteral("Message not found"));
        m_fx.storeRow(
            QStringLiteral("j"), QStringLiteral("MT_AUDIO"),
            [](db::RMeetingMessage& row) { row.pcmTempPath = QStringLiteral("[not json"); });
        core::LogCapture log;
        QVERIFY(!m_fx.sync().shouldWaitForRecovery(QStringLiteral("j")).needsWait);
        QVERIFY(log.contains(QStringLiteral("[UPLOAD GUARD] Error parsing segments: ")));
    }

    void estimates_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("seconds");
        // At 64,000 bytes a second, 32,000 bytes are exactly half a second and count as 1, while
        // one byte less counts as 0.
        QTest::newRow("half rounds up") << qint64(32'000) << qint64(1);
        QTest::newRow("below half") << qint64(31'999) << qint64(0);
        QTest::newRow("100 s") << qint64(6'400'000) << qint64(100);
    }

    void estimates() {
        QFETCH(qint64, bytes);
        QFETCH(qint64, seconds);
        QCOMPARE(MeetingMessageSyncService::estimateDurationFromPcmSize(bytes), seconds);
        // The size estimate is built on the seconds already rounded, not on the bytes: 31,999
        // bytes give 0, and 6,400,000 give 100 * 8192 = 819,200.
        QCOMPARE(MeetingMessageSyncService::estimateOggSizeFromPcm(bytes), seconds * 8192);
    }

    // Five minutes of polling pass in virtual time. The wait ends with the rescue's conversion,
    // or as soon as the row has a storage path: an upload by another road ends it too, at once.
    void recoveryWait_data() {
        // A finish at 0 changes the row before the wait begins, and -1 leaves it as it is for
        // good, so the empty name in the last row is never applied.
        QTest::addColumn<QString>("change"); // what the row becomes at finishAtMs
        QTest::addColumn<qint64>("finishAtMs");
        QTest::addColumn<bool>("recovered");
        QTest::newRow("rescue finishes after 2 minutes") << "converted" << qint64(120'000) << true;
        QTest::newRow("uploaded before the wait") << "uploaded" << qint64(0) << true;
        QTest::newRow("uploaded by another road after 1 minute")
            << "uploaded" << qint64(60'000) << true;
        QTest::newRow("never finishes") << "" << qint64(-1) << false;
    }

    void recoveryWait() {
        QFETCH(QString, change);
        QFETCH(qint64, finishAtMs);
        QFETCH(bool, recovered);
        // Both changes write the row anew under the same id. A converted row gets a file path and
        // no segment list. The file is not created here, so it is the row that ends the wait.
        const auto apply = [&] {
            m_fx.storeRow(QStringLiteral("q"), QStringLiteral("MT_AUDIO"),
                          [&](db::RMeetingMessage& row) {
                              if (change == QLatin1String("converted")) {
                                  row.filePath = QStringLiteral("/a/q.ogg");
                              } else {
                                  // Still listing its segments: the storage path alone ends
                                  // the wait.
                                  row.pcmTempPath = QStringLiteral("[\"/a/q_seg0.pcm\"]");
                                  row.storagePath = QStringLiteral("gs://b/q.ogg");
                              }
                          });
        };
        m_fx.storeRow(QStringLiteral("q"), QStringLiteral("MT_AUDIO"),
                      [&](db::RMeetingMessage& row) {
                          row.pcmTempPath = QStringLiteral("[\"/a/q_seg0.pcm\"]");
                      });
        if (finishAtMs == 0)
            apply();
        // An empty result means still waiting, which the loop below needs to tell apart from a
        // wait that has ended without success. It is set last, so the code is already in place
        // once it is seen.
        std::optional<bool> result;
        std::optional<core::Errc> code;
        auto run = [&]() -> QCoro::Task<void> {
            const core::Status waited = co_await m_fx.sync().waitForRecovery(QStringLiteral("q"));
            if (!waited)
                code = waited.error().code;
            result = waited.ok();
        };
        // The task starts at once and may be over before the loop is reached. Then the loop is
        // skipped and elapsed stays 0. The handle is kept in a variable while the task runs.
        auto waiting = run();
        qint64 elapsed = 0;
        // The limit lies 10 s past the five minutes, so a wait that overruns fails the check on
        // result and does not hang the test.
        while (!result && elapsed <= 310'000) {
            // The time is tested for equality and grows in steps of 2000, so a finishing time in
            // the table has to be a multiple of 2000 or the change would never be made.
            if (finishAtMs > 0 && elapsed == finishAtMs)
                apply();
            m_fx.timers->advance(2000);
            elapsed += 2000;
            // Advancing the timers may wake the coroutine, which may post more work. The second
            // pass gives that work its turn before the next step of time.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
        QVERIFY(result);
        QCOMPARE(*result, recovered);
        QCOMPARE(code, recovered ? std::nullopt : std::optional(core::errc::kDeadlineExceeded));
        // Two polling steps are allowed for noticing the change: one made at 120,000 ms must be
        // seen by 124,000. A wait that gives up must not do so before the full 300,000.
        if (recovered)
            QVERIFY(elapsed <= finishAtMs + 4000);
        else
            QVERIFY(elapsed >= 300'000);
    }

    // The road waits for the rescue and then uploads the row as the rescue left it.
    void roadWaitsForRecovery() {
        // The part holds 100 s by the estimate, while the row's recording is 2,004 bytes and says
        // 1 s. The part lies beside w.ogg and is listed as a segment too, so there is ample cause
        // to wait.
        const QString part = fileOf(QStringLiteral("w.pcm.part"), 6'400'000);
        const QString small = m_fx.audioPath(QStringLiteral("w.ogg"));
        QVERIFY(writeFile(small, QByteArray("OggS").append(2000, 'x')));
        m_fx.storeRow(QStringLiteral("w"), QStringLiteral("MT_AUDIO"),
                      [&](db::RMeetingMessage& row) {
                          row.filePath = small;
                          row.durationSeconds = 1;
                          row.pcmTempPath = QStringLiteral("[\"") + part + QStringLiteral("\"]");
                      });
        core::LogCapture log;
        std::optional<bool> result;
        auto run = [&]() -> QCoro::Task<void> {
            // The message handed over is read before the rescue has changed the row. If the road
            // worked from this copy alone, it would send the short recording.
            const core::Status sent = co_await m_fx.sync().uploadFileAndSendMessage(
                m_fx.meetingId, m_fx.value(QStringLiteral("w")), QStringLiteral("w"));
            result = sent.ok();
        };
        auto road = run();
        // No events have run since the call, so the road must have reached the guard on its first
        // stretch, before it gave up control.
        QVERIFY(log.contains(QStringLiteral("[UPLOAD GUARD] Recovery needed: ")));
        // The rescue converts the whole recording and records it.
        QFile::remove(part);
        // The rescued recording gets a name of its own, so that the storage path at the end tells
        // which of the two files went up. The compressor is given the path without an ending and
        // turns w2.pcm into w2.ogg.
        const QString ogg = m_fx.audioPath(QStringLiteral("w2.ogg"));
        QVERIFY(writeFile(m_fx.audioPath(QStringLiteral("w2.pcm")), tonePcm(3.0)));
        QVERIFY(waitTask(m_fx.media().compressPcmToOgg(m_fx.audioPath(QStringLiteral("w2"))))
                    ->isSuccess());
        m_fx.storeRow(QStringLiteral("w"), QStringLiteral("MT_AUDIO"),
                      [&](db::RMeetingMessage& row) {
                          row.filePath = ogg;
                          row.durationSeconds = 3;
                      });
        // Virtual time is needed only to get past the polling, and five steps make 10 s of it. The
        // upload itself then runs in real time with a limit of its own.
        for (int i = 0; i < 5 && !result; ++i) {
            m_fx.timers->advance(2000);
            QCoreApplication::processEvents();
        }
        QVERIFY(waitUntil([&] { return result.has_value(); }, 20000));
        QVERIFY(*result);
        QVERIFY(log.contains(
            QStringLiteral("[UPLOAD GUARD] Message reloaded after recovery - new duration: 3s")));
        QVERIFY(m_fx.row(QStringLiteral("w"))->storagePath.endsWith(QStringLiteral("/w2.ogg")));
    }

    // The recording's own road skips the duplicate check (its row starts "sent"). When another
    // road uploads and sends the rescued recording while it waits, it uploads and sends nothing
    // more; when the message was uploaded before it started (the player's re-upload), it does.
    void aRoadThatSkipsTheDuplicateCheckEndsOnlyAtAnUploadMadeDuringItsWait_data() {
        QTest::addColumn<bool>("uploadedBefore");
        QTest::newRow("uploaded by another road during the wait") << false;
        QTest::newRow("uploaded before the road started") << true;
    }

    void aRoadThatSkipsTheDuplicateCheckEndsOnlyAtAnUploadMadeDuringItsWait() {
        QFETCH(bool, uploadedBefore);
        const QString part = fileOf(QStringLiteral("d.pcm.part"), 6'400'000);
        const QString ogg = m_fx.audioPath(QStringLiteral("d.ogg"));
        QVERIFY(writeFile(m_fx.audioPath(QStringLiteral("d.pcm")), tonePcm(3.0)));
        QVERIFY(waitTask(m_fx.media().compressPcmToOgg(m_fx.audioPath(QStringLiteral("d"))))
                    ->isSuccess());
        // Used before the road starts and again while it waits. Both times the row is the same but
        // for the storage path and address, so those alone account for what the road does.
        const auto store = [&](bool uploaded) {
            m_fx.storeRow(
                QStringLiteral("d"), QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
                    row.filePath = ogg;
                    row.durationSeconds = 3;
                    row.state = QStringLiteral("sent");
                    // A rescue still under way.
                    row.pcmTempPath = QStringLiteral("[\"") + part + QStringLiteral("\"]");
                    if (uploaded) {
                        row.storagePath = QStringLiteral("gs://b/d.ogg");
                        row.downloadUrl = QStringLiteral("http://127.0.0.1/d");
                    }
                });
        };
        store(uploadedBefore);
        (void)m_fx.control().clearJournal();
        // The journal was emptied just above, so the counts at the end hold this road's calls and
        // none from preparing the row.
        core::LogCapture log;
        std::optional<bool> result;
        sync::UploadOptions options;
        options.skipDuplicateCheck = true;
        options.localFilePath = ogg;
        auto run = [&]() -> QCoro::Task<void> {
            const core::Status sent = co_await m_fx.sync().uploadFileAndSendMessage(
                m_fx.meetingId, m_fx.value(QStringLiteral("d")), QStringLiteral("d"), options);
            result = sent.ok();
        };
        auto road = run();
        QVERIFY(log.contains(QStringLiteral("[UPLOAD GUARD] Recovery needed: ")));
        // The road is now inside its wait. In the other case nothing is changed: the storage path
        // is there already and ends the wait, yet the road must still upload.
        if (!uploadedBefore)
            store(true);
        for (int i = 0; i < 5 && !result; ++i) {
            m_fx.timers->advance(2000);
            QCoreApplication::processEvents();
        }
        QVERIFY(waitUntil([&] { return result.has_value(); }, 20000));
        QVERIFY(*result);
        // Success alone cannot tell the two cases apart, as the road reports ok in both. The calls
        // do: one upload and one send if the path was there beforehand, none if it appeared during
        // the wait.
        QCOMPARE(m_fx.calls(kUploadMethod), uploadedBefore ? 1 : 0);
        QCOMPARE(m_fx.calls(kSendMethod), uploadedBefore ? 1 : 0);
        QFile::remove(part);
    }
};

// No test here shows a window, so a core application without a display is enough. The class is
// declared in this source file, so its generated moc code has to be included below it.
QTEST_GUILESS_MAIN(SyncStatesTest)
#include "test_sync_states.moc"
