// The meeting message listener against the backend's document store: documents become rows,
// local state survives, removals delete.
#include "sync_test_support.h"

#include "cloud/doc_writes.h"

#include <QSignalSpy>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// A text message of alice's as the backend stores it. It carries no state and no file fields, so
// what a row holds there after mirroring comes from the listener or from the row itself. Cases
// that need another type replace the "type" entry.
core::DocMap messageDoc(const QString& id, const QString& meetingId, qint64 createdAtSecs,
                        const QString& text = QStringLiteral("hello")) {
    return {{"id", id},           {"meetingId", meetingId},
            {"senderId", kAlice}, {"type", QStringLiteral("MT_TEXT")},
            {"text", text},       {"createdAt", core::Instant::fromSecs(createdAtSecs)}};
}

} // namespace

// The cases share one backend and one meeting, while init() gives each a fresh local database.
// Documents written by one case therefore stay on the backend for the next ones, and a listener
// started later mirrors them too. A new case needs ids of its own and must not count on an empty
// meeting.
class SyncListenerTest : public QObject {
    Q_OBJECT

private:
    SyncFixture m_fx;

    QString docPath(const QString& id) const {
        return QStringLiteral("meeting/%1/message/%2").arg(m_fx.meetingId, id);
    }

    // A failed QVERIFY in a helper returns from the helper, not from the case that called it: the
    // failure is recorded, but the case may run on to its next wait.
    void writeDoc(const QString& id, const core::DocMap& fields,
                  cloud::WriteMode mode = cloud::WriteMode::Set) {
        QVERIFY(m_fx.control().writeDocument(docPath(id), mode, fields).ok());
    }

    // Waits until the row satisfies the condition.
    bool
    rowBecomes(const QString& id,
               const std::function<bool(const std::optional<db::RMeetingMessage>&)>& condition) {
        // The condition is given an empty optional while the row doesn't exist, so it has to test
        // for that before it reads a field.
        return waitUntil([&] { return condition(m_fx.row(id)); }, 10000);
    }

private slots:
    // start() gives its error as text, so comparing with an empty string prints the reason when
    // the backend doesn't come up. Qt Test then runs none of the cases.
    void initTestCase() { QCOMPARE(m_fx.start(), QString()); }
    void init() { QVERIFY(m_fx.init()); }
    // Runs after failed cases too, so that no listener of one case is left to write into the
    // database the next one resets.
    void cleanup() { m_fx.sync().onClose(); }
    void cleanupTestCase() { m_fx.stop(); }

    // Has to stay the first case: it waits for exactly three rows, and Qt Test runs the slots in
    // the order they are declared. The documents are written as m3, m1, m2 with creation times
    // 3000, 1000 and 2000 seconds past the base, so the expected order differs from the order of
    // writing.
    void documentsBecomeRowsInCreatedOrder() {
        for (const auto& [id, secs] : {std::pair{QStringLiteral("m3"), 3000},
                                       {QStringLiteral("m1"), 1000},
                                       {QStringLiteral("m2"), 2000}})
            writeDoc(id, messageDoc(id, m_fx.meetingId, 1'700'000'000 + secs));
        const auto live = m_fx.sync().getMessagesForMeeting(m_fx.meetingId);
        m_fx.sync().startListeningToMeeting(m_fx.meetingId);
        QVERIFY(waitUntil([&] { return live->size() == 3; }, 10000));
        QStringList order;
        for (const auto& row : live->rows()) {
            order.append(row.id);
            QCOMPARE(row.state, QStringLiteral("sent"));
        }
        QCOMPARE(order, QStringList({"m1", "m2", "m3"}));
    }

    // A document in the store means the message has arrived there, so a local state of work still
    // under way gives way to "sent"; only "failed" is kept. Each data row is a local state and
    // what mirroring makes of it.
    void mirroredState_data() {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("mirrored");
        QTest::newRow("failed stays") << "failed"
                                      << "failed";
        for (const char* state : {"processing", "uploading", "sending", "unauthorized", "pending"})
            QTest::newRow(state) << state << "sent";
    }

    void mirroredState() {
        QFETCH(QString, local);
        QFETCH(QString, mirrored);
        // The row has to exist before the listener starts, since its old state is what the
        // mirroring is tested on.
        m_fx.storeRow(QStringLiteral("s"), QStringLiteral("MT_TEXT"),
                      [&](db::RMeetingMessage& row) { row.state = local; });
        m_fx.sync().startListeningToMeeting(m_fx.meetingId);
        writeDoc(QStringLiteral("s"), messageDoc(QStringLiteral("s"), m_fx.meetingId, 1'700'000'000,
                                                 QStringLiteral("from the cloud")));
        // The row is there from the beginning, so its presence proves nothing; the text from the
        // cloud shows that the document was merged. The state is compared only after that.
        QVERIFY(rowBecomes(QStringLiteral("s"), [](const auto& row) {
            return row && row->text == QStringLiteral("from the cloud");
        }));
        QCOMPARE(m_fx.row(QStringLiteral("s"))->state, mirrored);
    }

    // A document written while the message is recorded or uploaded leaves what only this device
    // knows: its files, the recording's segment list, and where the upload went.
    void localStateSurvives() {
        const QString segments = QStringLiteral("[\"/a/r_seg0.pcm\",\"/a/r_seg1.pcm\"]");
        m_fx.storeRow(QStringLiteral("r"), QStringLiteral("MT_AUDIO"),
                      [&](db::RMeetingMessage& row) {
                          row.filePath = QStringLiteral("/a/r.ogg");
                          row.pcmPath = QStringLiteral("/a/r.pcm");
                          row.pcmTempPath = segments;
                          row.durationSeconds = 95;
                          row.storagePath = QStringLiteral("gs://b/prod/meeting/x/r.ogg");
                          row.downloadUrl = QStringLiteral("http://127.0.0.1/r");
                          row.state = QStringLiteral("processing");
                      });
        m_fx.sync().startListeningToMeeting(m_fx.meetingId);
        // The document has none of the file, segment, duration or storage fields, so a mirror that
        // built the row from the document alone would blank them. The changed text tells when the
        // merge has happened.
        core::DocMap doc = messageDoc(QStringLiteral("r"), m_fx.meetingId, 1'700'000'000,
                                      QStringLiteral("partial transcript"));
        doc.insert(QStringLiteral("type"), QStringLiteral("MT_AUDIO"));
        writeDoc(QStringLiteral("r"), doc);
        QVERIFY(rowBecomes(QStringLiteral("r"), [](const auto& row) {
            return row && row->text == QStringLiteral("partial transcript");
        }));
        const auto row = m_fx.row(QStringLiteral("r"));
        QCOMPARE(row->filePath, QStringLiteral("/a/r.ogg"));
        QCOMPARE(row->pcmPath, QStringLiteral("/a/r.pcm"));
        QCOMPARE(row->pcmTempPath, segments);
        QCOMPARE(row->durationSeconds, 95);
        QCOMPARE(row->storagePath, QStringLiteral("gs://b/prod/meeting/x/r.ogg"));
        // Unlike the fields above, the state isn't kept: "processing" becomes "sent", as in
        // mirroredState.
        QCOMPARE(row->state, QStringLiteral("sent"));
    }

    void removedDocumentDeletesItsRow() {
        writeDoc(QStringLiteral("gone"), messageDoc(QStringLiteral("gone"), m_fx.meetingId, 1));
        m_fx.sync().startListeningToMeeting(m_fx.meetingId);
        // Without this wait the later check for a missing row would pass at once, before the row
        // had ever been mirrored.
        QVERIFY(
            rowBecomes(QStringLiteral("gone"), [](const auto& row) { return row.has_value(); }));
        core::LogCapture log;
        writeDoc(QStringLiteral("gone"), {}, cloud::WriteMode::Delete);
        QVERIFY(rowBecomes(QStringLiteral("gone"), [](const auto& row) { return !row; }));
        // Waited for separately, because the row being gone doesn't prove that the log line has
        // been written.
        QVERIFY(waitUntil(
            [&] { return log.contains(QStringLiteral("Removed message gone from Realm")); }));
    }

    // The text is 51 characters, one more than the log shows: the line must hold 50 of them and
    // then "...".
    void summaryIsLoggedShort() {
        core::DocMap doc =
            messageDoc(QStringLiteral("sum"), m_fx.meetingId, 5, QString(51, QLatin1Char('s')));
        doc.insert(QStringLiteral("type"), QStringLiteral("MT_SUMMARY"));
        writeDoc(QStringLiteral("sum"), doc);
        // Capturing starts before the listener, as the document already exists and its "added"
        // event may come as soon as listening begins.
        core::LogCapture log;
        m_fx.sync().startListeningToMeeting(m_fx.meetingId);
        QVERIFY(rowBecomes(QStringLiteral("sum"), [](const auto& row) { return row.has_value(); }));
        QVERIFY(
            log.contains(QStringLiteral("[AI Summary] Firestore event: added | msgId=sum | text=") +
                         QString(50, QLatin1Char('s')) + QStringLiteral("...")));
    }

    // Starting again for the same meeting replaces the listener: the first is stopped, which the
    // log shows, and the count stays at 1.
    void secondStartLeavesOneListener() {
        core::LogCapture log;
        m_fx.sync().startListeningToMeeting(m_fx.meetingId);
        m_fx.sync().startListeningToMeeting(m_fx.meetingId);
        QCOMPARE(m_fx.sync().listenerCount(), 1);
        QVERIFY(log.contains(QStringLiteral("Stopped Firestore listener for meeting: ") +
                             m_fx.meetingId));
        // One listener: a new document is mirrored by one write.
        writeDoc(QStringLiteral("once"), messageDoc(QStringLiteral("once"), m_fx.meetingId, 9));
        QVERIFY(
            rowBecomes(QStringLiteral("once"), [](const auto& row) { return row.has_value(); }));
        // Leaves time for late effects of the replaced listener before the count is taken again.
        QTest::qWait(300);
        QCOMPARE(m_fx.sync().listenerCount(), 1);

        m_fx.sync().onClose();
        QCOMPARE(m_fx.sync().listenerCount(), 0);
        QVERIFY(!m_fx.sync().isListeningToMeeting(m_fx.meetingId));
    }

    // Another user's meeting: the store refuses, the listener stays registered until stopped.
    // A meeting past the 10,000 documents the store answers at once keeps its mirror: the
    // newest messages come with the listener, the older ones in pages, and a new message still
    // arrives live; the one it pushes out of the listener's window keeps its row, and nothing
    // tells a failure.
    void aMeetingOfMoreThanTenThousandMessagesKeepsSyncing() {
        constexpr int kMessages = 10001;
        constexpr qint64 kBase = 1'800'000'000;
        // Numbers are padded to five digits, from many00000 to many10000. Creation times rise with
        // the number, so the first and last ids are known in advance.
        const auto idOf = [](int i) { return QStringLiteral("many%1").arg(i, 5, 10, QChar('0')); };
        for (int i = 0; i < kMessages; ++i) {
            const QString id = idOf(i);
            // Calls the control client directly instead of writeDoc(), so that the first failed
            // write ends the case rather than only a helper.
            if (!m_fx.control()
                     .writeDocument(docPath(id), cloud::WriteMode::Set,
                                    messageDoc(id, m_fx.meetingId, kBase + i))
                     .ok())
                QFAIL(qPrintable(QStringLiteral("message %1 was not written").arg(i)));
        }
        const auto live = m_fx.sync().getMessagesForMeeting(m_fx.meetingId);
        // Both spies are set up before listening starts, so a signal sent early is counted as
        // well.
        QSignalSpy stalled(&m_fx.sync(), &sync::MeetingMessageSyncService::meetingMessagesStalled);
        QSignalSpy refused(&m_fx.sync(), &sync::MeetingMessageSyncService::meetingRefused);
        m_fx.sync().startListeningToMeeting(m_fx.meetingId);
        // The meeting holds the earlier cases' messages too, all older than these.
        const auto mine = [&] {
            QStringList ids;
            for (const db::RMeetingMessage& row : live->rows())
                if (row.id.startsWith(QStringLiteral("many")))
                    ids.append(row.id);
            return ids;
        };
        QVERIFY(waitUntil([&] { return mine().size() == kMessages; }, 60000));
        // Older pages may arrive after the newest messages, yet the live list must still run from
        // the oldest to the newest.
        QCOMPARE(mine().front(), idOf(0));
        QCOMPARE(mine().back(), idOf(kMessages - 1));
        const qsizetype before = live->size();

        // The oldest message inside the window, and so the first to leave it. Were the window 100,
        // it would hold numbers 9901 to 10000, and one new message would push out 9901.
        const QString edge = idOf(kMessages - sync::MeetingMessageSyncService::kLiveWindow);
        writeDoc(QStringLiteral("newest"),
                 messageDoc(QStringLiteral("newest"), m_fx.meetingId, kBase + kMessages));
        QVERIFY(rowBecomes(QStringLiteral("newest"), [](const auto& row) { return bool(row); }));
        // Growth by exactly one also shows that no row was lost: one added and one deleted would
        // leave the size at before.
        QVERIFY(waitUntil([&] { return live->size() == before + 1; }, 10000));
        // Leaving the window must not be taken for a deletion of the document, which would remove
        // the row as in removedDocumentDeletesItsRow.
        QVERIFY(m_fx.row(edge));
        QCOMPARE(stalled.size(), 0);
        QCOMPARE(refused.size(), 0);
    }

    // Any other end of the listener than a refusal of the viewer is told, once.
    void aListenerTheStoreEndsIsTold() {
        // Scripted before listening starts, so that the listener's own call meets the status. The
        // next init() clears scripts, which keeps it out of other cases.
        QVERIFY(m_fx.control()
                    .scriptStatus(QStringLiteral("/mavunt.cloud.Documents/Listen"), 8,
                                  QStringLiteral("too many reads"))
                    .ok());
        QSignalSpy stalled(&m_fx.sync(), &sync::MeetingMessageSyncService::meetingMessagesStalled);
        QSignalSpy refused(&m_fx.sync(), &sync::MeetingMessageSyncService::meetingRefused);
        m_fx.sync().startListeningToMeeting(m_fx.meetingId);
        QVERIFY(waitUntil([&] { return stalled.size() == 1; }, 10000));
        QCOMPARE(stalled.first().at(0).toString(), m_fx.meetingId);
        QCOMPARE(refused.size(), 0);
    }

    void refusedListenerIsLogged() {
        core::LogCapture log;
        m_fx.sync().startListeningToMeeting(QStringLiteral("not-mine"));
        QVERIFY(waitUntil([&] {
            return log.contains(QStringLiteral("Firestore listener error for meeting not-mine: "));
        }));
        // Checked only after the error is logged; before that, it would merely show a listener
        // that has had no answer yet.
        QVERIFY(m_fx.sync().isListeningToMeeting(QStringLiteral("not-mine")));
        m_fx.sync().stopListeningToMeeting(QStringLiteral("not-mine"));
        QCOMPARE(m_fx.sync().listenerCount(), 0);
    }
};

// Gives the test a QCoreApplication, whose event loop the waits need, without requiring a display.
QTEST_GUILESS_MAIN(SyncListenerTest)
#include "test_sync_listener.moc"
