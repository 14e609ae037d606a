// Retries against the local backend: the re-send of an uploaded message, the upload road for a
// file not yet uploaded, the rescue of a partial recording, and one road per message at a time.
#include "sync_test_support.h"

#include "db/crypto_utils.h"
#include "db/engine/connection.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace mavunt;
using namespace mavunt::testing;
using sync::EMessageState;

// Puts messages into the local store in a chosen state, runs retryMessage() on them and compares
// what is left: the row, the calls the backend journaled and the captured log. The fixture and its
// backend start once and serve the whole class, while init() runs before each test and each data
// row, which lets ids and call counts start over. Tests that need a failure script it, or break
// the backend's store, before the retry. The two concurrency tests go through together(), which
// proves that both tasks were really under way at the same time.
class SyncRetryTest : public QObject {
    Q_OBJECT

private:
    // The backend's data: its store is reached from the test to make it fail.
    QTemporaryDir m_backendData;
    // Declared after the directory, so it is destroyed first: the backend's data folder is removed
    // last.
    SyncFixture m_fx;

    // Waits for the retry to end, so a test can look at the row, the journal and the log straight
    // afterwards.
    core::Result<sync::RetryOutcome> retry(const QString& id) {
        return waitTask(m_fx.sync().retryMessage(id));
    }

    // Takes the task by value, so the coroutine's own frame owns it while it runs. The optional
    // stays empty until the task has ended, and then holds whether it succeeded; that lets
    // together() tell "still running" from "ended with an error".
    template <typename T>
    static QCoro::Task<void> succeeded(QCoro::Task<T> task, std::optional<bool>* out) {
        const T result = co_await std::move(task);
        out->emplace(result.ok());
    }

    // Whether each of two roads started at once succeeded, once both have ended; none when one
    // of them ended before the other had started, or they took too long.
    template <typename First, typename Second>
    static std::optional<std::pair<bool, bool>> together(QCoro::Task<First> first,
                                                         QCoro::Task<Second> second) {
        std::optional<bool> a;
        std::optional<bool> b;
        // A QCoro task starts running when it is called, so after these two lines both roads have
        // gone as far as their first wait.
        auto runA = succeeded(std::move(first), &a);
        auto runB = succeeded(std::move(second), &b);
        // A value already present here means that a road finished without waiting, so the two did
        // not overlap and the result would say nothing about concurrency.
        if (a || b || !waitUntil([&] { return a && b; }, 30000))
            return std::nullopt;
        return std::pair{*a, *b};
    }

    // A message uploaded by an earlier road, then marked failed: its file is on the backend
    // (the backend takes no message naming a file the sender did not upload).
    void storeUploaded(const QString& id) {
        // The upload goes through the media service directly, not through a retry, and the filler
        // bytes are no real audio: the tests using this row expect its file not to be uploaded
        // again.
        const QString ogg = m_fx.audioPath(id + QStringLiteral(".ogg"));
        QVERIFY(writeFile(ogg, QByteArray(2000, 'o')));
        const auto uploaded =
            waitTask(m_fx.media().uploadAudioFileToStorage(ogg, m_fx.meetingId, id));
        // The call can succeed and still hold no reference, so both levels are checked before the
        // value is dereferenced.
        QVERIFY(uploaded && uploaded.value());
        const cloud::StorageReference ref = *uploaded.value();
        const auto url = waitTask(ref.getDownloadUrl());
        QVERIFY(url);
        // With storagePath and downloadUrl set, the row looks as it does after a finished upload.
        // The journal is cleared after this, so the upload made here does not count when a test
        // expects zero upload calls.
        m_fx.storeRow(id, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.filePath = ogg;
            row.storagePath = ref.toGsUri();
            row.downloadUrl = url.value();
            row.state = QStringLiteral("failed");
        });
        (void)m_fx.control().clearJournal();
    }

private slots:
    // Runs once for the class. The backend is given a folder the test knows, because one test
    // opens the database file in it; start() returns an error text, which is empty on success.
    void initTestCase() {
        QVERIFY(m_backendData.isValid());
        QCOMPARE(m_fx.start(m_backendData.path()), QString());
    }
    // Qt Test calls this before each test function and each data row. The tests reuse ids such as
    // "U" and "R" between rows and count calls from zero, so they depend on it.
    void init() { QVERIFY(m_fx.init()); }
    void cleanupTestCase() { m_fx.stop(); }

    // The backend's store fails while it binds the message's id to its sender (at the send, or
    // at the upload whose file name follows the id): no verdict on whose the id is. The message
    // stays "failed", not "unauthorized", and a retry once the store works again sends it.
    void aStoreFailureDuringAClaimIsRetried_data() {
        // The two types reach the claim by different calls: a note has nothing to upload, so the
        // send claims the id, while a video is uploaded before it is sent.
        QTest::addColumn<QString>("type");
        QTest::newRow("a note: the send's claim") << QStringLiteral("MT_TEXT");
        QTest::newRow("a video: the upload's claim") << QStringLiteral("MT_VIDEO");
    }
    void aStoreFailureDuringAClaimIsRetried() {
        QFETCH(QString, type);
        // A new id has no claim in the store yet, so the backend has to insert one, and that
        // insert is what the trigger below stops.
        const QString id = db::CryptoUtils::genUuidV4();
        const QString mp4 = m_fx.audioPath(id + QStringLiteral(".mp4"));
        QVERIFY(writeFile(mp4, QByteArray(4000, 'v')));
        m_fx.storeRow(id, type, [&](db::RMeetingMessage& row) {
            row.text = QStringLiteral("a note");
            if (type == QLatin1String("MT_VIDEO"))
                row.filePath = mp4;
            row.state = QStringLiteral("failed");
        });
        // A second connection to the database the running backend uses.
        auto store =
            db::Connection::openUnencrypted(m_backendData.filePath(QStringLiteral("backend.db")));
        QVERIFY(store);
        // The trigger becomes part of the database's schema, so it also acts on the backend's own
        // connection. It aborts inserts into this one table; other reads and writes go on working.
        QVERIFY((*store)
                    ->exec(QStringLiteral(R"(CREATE TRIGGER "store_down" BEFORE INSERT ON )"
                                          R"("id_claims" BEGIN SELECT RAISE(ABORT, 'disk I/O'); )"
                                          R"(END)"))
                    .ok());
        QVERIFY(!retry(id));
        QCOMPARE(m_fx.row(id)->state, QStringLiteral("failed"));
        // The note's send reached the backend and failed there. The video failed one step earlier,
        // at its upload, so no send was made.
        QCOMPARE(m_fx.calls(kSendMethod), type == QLatin1String("MT_TEXT") ? 1 : 0);

        QVERIFY((*store)->exec(QStringLiteral(R"(DROP TRIGGER "store_down")")).ok());
        const auto retried = retry(id);
        QVERIFY(retried);
        QCOMPARE(int(retried.value()), int(sync::RetryOutcome::Delivered));
        QCOMPARE(m_fx.row(id)->state, QStringLiteral("sent"));
        // The journal was not cleared between the retries, so the counts add up: 1 + 1 sends for
        // the note, 0 + 1 for the video.
        QCOMPARE(m_fx.calls(kSendMethod), type == QLatin1String("MT_TEXT") ? 2 : 1);
    }

    void uploadedMessageIsSentAgainWithoutUpload_data() {
        // "result" is whether retryMessage() succeeds, not whether the message arrived: a final
        // refusal counts as success too, and the state column tells the two apart.
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("state");
        QTest::newRow("accepted") << 0 << true << "sent";
        QTest::newRow("failed") << 13 << false << "failed";
        // Refused for good: nothing left to try, so the retry is done with it.
        QTest::newRow("refused for access") << 7 << true << "unauthorized";
    }

    void uploadedMessageIsSentAgainWithoutUpload() {
        QFETCH(int, failure);
        QFETCH(bool, result);
        QFETCH(QString, state);
        storeUploaded(QStringLiteral("U"));
        // With 0 nothing is scripted and the backend gives its own answer.
        if (failure)
            QVERIFY(m_fx.control().scriptStatus(kSendMethod, failure, QStringLiteral("no")).ok());
        core::LogCapture log;
        QCOMPARE(retry(QStringLiteral("U")).ok(), result);
        // This log line marks the branch that skips the upload; the call counts below confirm it.
        QVERIFY(log.contains(QStringLiteral("[DUPLICATE-UPLOAD-FIX] storagePath already exists")));
        QCOMPARE(m_fx.row(QStringLiteral("U"))->state, state);
        QCOMPARE(m_fx.calls(kUploadMethod), 0);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
        // The line about keeping the message belongs to a failed retry. It must be missing after
        // the refusal, although that message was not delivered either.
        QCOMPARE(log.contains(QStringLiteral("Keeping message in retry queue: U")), !result);
    }

    void sentTextMessageIsLeftAlone() {
        // Stored with the fixture's defaults, which the retry takes for a message already sent.
        m_fx.storeRow(QStringLiteral("T"), QStringLiteral("MT_TEXT"));
        const core::Instant before = m_fx.row(QStringLiteral("T"))->createdAt;
        const auto outcome = retry(QStringLiteral("T"));
        QVERIFY(outcome);
        QCOMPARE(*outcome, sync::RetryOutcome::AlreadyDelivered);
        // The creation time must not move, since a retry with nothing to do must not rewrite the
        // row.
        QCOMPARE(m_fx.row(QStringLiteral("T"))->createdAt, before);
        QCOMPARE(m_fx.calls(kSendMethod), 0);
    }

    void missingRowStaysMissing() {
        core::LogCapture log;
        const auto outcome = retry(QStringLiteral("nobody"));
        QVERIFY(!outcome);
        QCOMPARE(outcome.error().code, core::errc::kNotFound);
        QVERIFY(log.contains(QStringLiteral("Message not found for retry: nobody")));
        // The failed lookup must not create a row for the unknown id.
        QVERIFY(!m_fx.row(QStringLiteral("nobody")));
    }

    // Not a participant (permission-denied) or the meeting gone (not-found): the refusal is
    // stored, logged once, and no later retry asks the backend again.
    void refusalIsFinal_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a participant")
            << 7 << "you are not authorized to send messages to this meeting";
        QTest::newRow("meeting gone") << 5 << "no such meeting";
    }

    void refusalIsFinal() {
        QFETCH(int, status);
        QFETCH(QString, message);
        m_fx.storeRow(QStringLiteral("N"), QStringLiteral("MT_TEXT"), [](db::RMeetingMessage& row) {
            row.state = QStringLiteral("failed");
            row.text = QStringLiteral("hi");
        });
        QVERIFY(m_fx.control().scriptStatus(kSendMethod, status, message, 5).ok());
        core::LogCapture log;
        // The first pass asks the backend and stores the refusal. The second and third answer from
        // the stored state, still with Refused, which is why three attempts leave one send and one
        // log line.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto outcome = retry(QStringLiteral("N"));
            QVERIFY(outcome);
            QCOMPARE(*outcome, sync::RetryOutcome::Refused);
            QCOMPARE(m_fx.sync().getMessageState(QStringLiteral("N")), EMessageState::unauthorized);
        }
        QCOMPARE(m_fx.calls(kSendMethod), 1);
        QCOMPARE(log.count(QStringLiteral("refused the message for good")), 1);
        // The backend's own wording must reach the log, as the row's state does not tell which
        // refusal it was.
        QVERIFY(log.contains(message));
        QVERIFY(!log.contains(QStringLiteral("Keeping message in retry queue")));
    }

    // A failed video without its uploaded file is uploaded first, never sent empty.
    void failedVideoIsUploadedFirst() {
        const QString mp4 = m_fx.audioPath(QStringLiteral("V.mp4"));
        QVERIFY(writeFile(mp4, QByteArray(4000, 'v')));
        m_fx.storeRow(QStringLiteral("V"), QStringLiteral("MT_VIDEO"),
                      [&](db::RMeetingMessage& row) {
                          row.filePath = mp4;
                          row.state = QStringLiteral("failed");
                      });
        QVERIFY(retry(QStringLiteral("V")));
        const auto row = m_fx.row(QStringLiteral("V"));
        QCOMPARE(row->state, QStringLiteral("sent"));
        QVERIFY(row->storagePath.endsWith(QStringLiteral("/V.mp4")));
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        // Decodes the request the backend received: the path must have travelled with the message,
        // not just been stored in the row.
        const auto sends = m_fx.api().calls(kSendMethod);
        QCOMPARE(sends.size(), 1);
        QVERIFY(!ApiFixture::request<SendMeetingMessageRequest>(sends.first())
                     .meetingmessage()
                     .storagepath()
                     .empty());
    }

    void partialRecordingRescue_data() {
        // The limit is counted in bytes at 96,000 a second: 5 × 96,000 = 480,000. The first row is
        // two bytes short of it, so a change from "at least" to "more than" fails the second row.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("rescued");
        QTest::newRow("under 5 seconds is too little") << qint64(479998) << false;
        QTest::newRow("5 seconds") << qint64(480000) << true;
    }

    void partialRecordingRescue() {
        QFETCH(qint64, bytes);
        QFETCH(bool, rescued);
        const QString part = m_fx.audioPath(QStringLiteral("R.pcm.part"));
        // Makes one second more than needed and cuts it to the exact length: 480,000 / 96,000 + 1
        // = 6 seconds of tone, of which the first 480,000 bytes stay. Rounding in the tone's
        // length therefore cannot leave it short.
        QByteArray pcm = tonePcm(double(bytes) / 96000.0 + 1.0).left(bytes);
        QCOMPARE(pcm.size(), bytes);
        QVERIFY(writeFile(part, pcm));
        m_fx.storeRow(QStringLiteral("R"), QStringLiteral("MT_AUDIO"),
                      [](db::RMeetingMessage& row) {
                          row.state = QStringLiteral("failed");
                          // The stored path points to a folder that does not hold the part. The
                          // rescue has to find the file by the message's id in the audio folder.
                          row.pcmTempPath = QStringLiteral("/old/R.pcm.part");
                      });
        core::LogCapture log;
        const auto outcome = retry(QStringLiteral("R"));
        QCOMPARE(outcome.ok(), rescued);
        // The part is gone either way: deleted when too small, turned into the finished PCM when
        // rescued.
        QVERIFY(!QFileInfo::exists(part));
        const auto row = m_fx.row(QStringLiteral("R"));
        if (!rescued) {
            QVERIFY(log.contains(QStringLiteral(".pcm.part too small (479998 bytes), deleting")));
            QVERIFY(log.contains(QStringLiteral("No audio file available for upload: R")));
            QCOMPARE(row->state, QStringLiteral("failed"));
            QCOMPARE(outcome.error().code, core::errc::kNotFound);
            return;
        }
        const QStringList states = SyncFixture::states(log, QStringLiteral("R"));
        // The rescue takes the message from "failed" back through the states of a fresh recording
        // before the upload begins.
        QCOMPARE(states.mid(0, 2), QStringList({"pending", "processing"}));
        QCOMPARE(states.last(), QStringLiteral("sent"));
        QVERIFY(log.contains(QStringLiteral("[RETRY-RECOVERY] Message ready for upload: R")));
        QCOMPARE(row->state, QStringLiteral("sent"));
        // The row follows the file through its steps: the part becomes R.pcm, that is converted to
        // R.ogg, and the OGG is what is uploaded. The temporary path is emptied, so a later road
        // finds nothing left to merge.
        QCOMPARE(row->pcmPath, m_fx.audioPath(QStringLiteral("R.pcm")));
        QVERIFY(row->pcmTempPath.isEmpty());
        QCOMPARE(row->filePath, m_fx.audioPath(QStringLiteral("R.ogg")));
        QVERIFY(row->storagePath.endsWith(QStringLiteral("/R.ogg")));
        QCOMPARE(m_fx.calls(kSendMethod), 1);
    }

    // The recording under way shows as the user's own message, "sent" with no file yet, while
    // the recorder writes its part: a retry of it leaves the folder and the row alone.
    void runningRecordingIsNotRetried_data() {
        // One size on each side of the 480,000-byte limit, because an unguarded rescue would harm
        // the two in different ways.
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("small part: would be deleted") << qint64(4000);
        QTest::newRow("large part: would be moved and sent") << qint64(600000);
    }

    void runningRecordingIsNotRetried() {
        QFETCH(qint64, bytes);
        const QString part = m_fx.audioPath(QStringLiteral("L.pcm.part"));
        const QByteArray pcm = tonePcm(double(bytes) / 96000.0 + 1.0).left(bytes);
        QVERIFY(writeFile(part, pcm));
        m_fx.storeRow(QStringLiteral("L"), QStringLiteral("MT_AUDIO"),
                      [&](db::RMeetingMessage& row) {
                          row.state = QStringLiteral("sent");
                          row.pcmTempPath = part;
                      });
        const auto before = m_fx.row(QStringLiteral("L"));
        // The check is how the sync code learns that the recorder still owns this message; the row
        // alone says "sent" and cannot show it.
        m_fx.sync().setBusyMessageCheck([](const QString& id) { return id == QLatin1String("L"); });
        const auto outcome = retry(QStringLiteral("L"));
        // Cleared before the checks, because a failing check returns from the test at once and
        // would leave it in place for the tests that follow.
        m_fx.sync().setBusyMessageCheck({});

        QVERIFY(!outcome);
        QCOMPARE(outcome.error().code, core::errc::kFailedPrecondition);
        QCOMPARE(readFile(part), pcm);
        // The folder holds the part and nothing else, so no PCM or OGG was made from it on the
        // side.
        QCOMPARE(QDir(QFileInfo(part).absolutePath()).entryList(QDir::Files),
                 QStringList{QStringLiteral("L.pcm.part")});
        const auto row = m_fx.row(QStringLiteral("L"));
        QCOMPARE(row->state, before->state);
        QCOMPARE(row->pcmTempPath, part);
        QVERIFY(row->pcmPath.isEmpty());
        QCOMPARE(m_fx.calls(kUploadMethod), 0);
        QCOMPARE(m_fx.calls(kSendMethod), 0);
    }

    // Segments cut before the interruption are the start of the recording: the rescue joins them
    // with the part, however small the part, and keeps nothing the recording needs out of reach.
    void rescueJoinsListedSegments() {
        // Three different tones, so pieces joined in the wrong order give different bytes and fail
        // the comparison below.
        const QByteArray seg0 = tonePcm(3.0, 300);
        const QByteArray seg1 = tonePcm(3.0, 500);
        // One second is about 96,000 bytes, far below what a part needs when it is rescued alone;
        // with segments listed it must be kept all the same.
        const QByteArray tail = tonePcm(1.0, 700);
        const QString s0 = m_fx.audioPath(QStringLiteral("S_seg0.pcm"));
        const QString s1 = m_fx.audioPath(QStringLiteral("S_seg1.pcm"));
        const QString part = m_fx.audioPath(QStringLiteral("S.pcm.part"));
        const QString stranger = m_fx.audioPath(QStringLiteral("other.pcm"));
        QVERIFY(writeFile(s0, seg0) && writeFile(s1, seg1) && writeFile(part, tail));
        QVERIFY(writeFile(stranger, "keep me"));
        m_fx.storeRow(
            QStringLiteral("S"), QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
                row.state = QStringLiteral("failed");
                row.durationSeconds = 7;
                // Lists the second segment before the first, and adds a file that does not belong
                // to this message. The joined result must not follow the order of the list, and
                // the foreign file must be neither joined nor deleted.
                row.pcmTempPath = QStringLiteral("[\"%1\",\"%2\",\"%3\"]").arg(s1, s0, stranger);
            });
        QVERIFY(retry(QStringLiteral("S")));
        const auto row = m_fx.row(QStringLiteral("S"));
        QCOMPARE(row->state, QStringLiteral("sent"));
        QCOMPARE(readFile(m_fx.audioPath(QStringLiteral("S.pcm"))), seg0 + seg1 + tail);
        // The pieces go once their sound is in S.pcm; kept, they could be joined a second time.
        QVERIFY(!QFileInfo::exists(s0) && !QFileInfo::exists(s1) && !QFileInfo::exists(part));
        QVERIFY(QFileInfo::exists(stranger));
        QVERIFY(row->pcmTempPath.isEmpty());
    }

    // When the upload after a rescue fails, the rescued recording waits for the next attempt.
    void rescuedRecordingStaysForTheNextAttempt() {
        const QString part = m_fx.audioPath(QStringLiteral("P.pcm.part"));
        // Twelve seconds is well above the five-second limit, so the failure below comes from the
        // upload and not from the rescue.
        QVERIFY(writeFile(part, tonePcm(12.0)));
        m_fx.storeRow(QStringLiteral("P"), QStringLiteral("MT_AUDIO"),
                      [](db::RMeetingMessage& row) { row.state = QStringLiteral("failed"); });
        QVERIFY(m_fx.control().scriptStatus(kUploadMethod, 14, QStringLiteral("down")).ok());
        const auto failed = retry(QStringLiteral("P"));
        QVERIFY(!failed);
        // The error has to be of the kind worth repeating, unlike a refusal.
        QVERIFY(core::isRetryable(failed.error()));
        auto row = m_fx.row(QStringLiteral("P"));
        QCOMPARE(row->state, QStringLiteral("failed"));
        QCOMPARE(row->pcmPath, m_fx.audioPath(QStringLiteral("P.pcm")));
        // The row must name a file that exists: the part has been used up, so this PCM is what the
        // second attempt starts from.
        QVERIFY(QFileInfo::exists(row->pcmPath));

        // Nothing is reset in between: the scripted failure was used up by the first retry, and
        // this one continues from the stored PCM.
        QVERIFY(retry(QStringLiteral("P")));
        row = m_fx.row(QStringLiteral("P"));
        QCOMPARE(row->state, QStringLiteral("sent"));
        QVERIFY(row->storagePath.endsWith(QStringLiteral("/P.ogg")));
    }

    // A tap and the connection coming back retry the same message at once: one send.
    void concurrentRetriesSendOnce() {
        m_fx.storeRow(QStringLiteral("C"), QStringLiteral("MT_TEXT"), [](db::RMeetingMessage& row) {
            row.state = QStringLiteral("failed");
            row.text = QStringLiteral("twice?");
        });
        const auto results = together(m_fx.sync().retryMessage(QStringLiteral("C")),
                                      m_fx.sync().retryMessage(QStringLiteral("C")));
        // The retry that does not send must still report success, as the message did get
        // delivered.
        QCOMPARE(results, std::optional(std::pair{true, true}));
        QCOMPARE(m_fx.calls(kSendMethod), 1);
        QCOMPARE(m_fx.row(QStringLiteral("C"))->state, QStringLiteral("sent"));
    }

    void concurrentUploadsUploadOnce() {
        const QString pcm = m_fx.audioPath(QStringLiteral("D.pcm"));
        // Two seconds would be too little for a leftover part, but this is a finished PCM, to
        // which that limit does not apply.
        QVERIFY(writeFile(pcm, tonePcm(2.0)));
        m_fx.storeRow(QStringLiteral("D"), QStringLiteral("MT_AUDIO"),
                      [&](db::RMeetingMessage& row) {
                          row.pcmPath = pcm;
                          row.state = QStringLiteral("failed");
                      });
        // Two different entry points for one message: the retry and the direct upload road must
        // share the same guard, or the file would be uploaded twice.
        const auto results =
            together(m_fx.sync().retryMessage(QStringLiteral("D")),
                     m_fx.sync().uploadFileAndSendMessage(
                         m_fx.meetingId, m_fx.value(QStringLiteral("D")), QStringLiteral("D")));
        QCOMPARE(results, std::optional(std::pair{true, true}));
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
    }
};

QTEST_GUILESS_MAIN(SyncRetryTest)
#include "test_sync_retry.moc"
