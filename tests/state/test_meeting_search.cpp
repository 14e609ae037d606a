// The meeting list's search on its worker: the same meetings as the plain scan of every chunk
// (case-insensitive containment in the text or the speaker) and of the meetings' own fields, for
// words, parts of words, Korean text, FTS syntax and blank queries; a newer search supersedes an
// older one; a database opened anew is read through a new connection.
#include "support/test_meetings.h"
#include "support/wait_for.h"

#include "core/error_code.h"
#include "db/engine/database.h"
#include "db/engine/object_store.h"
#include "db/realm_utils.h"
#include "db/schema/schema.h"
#include "db/schema/transcript_objects.h"
#include "db/write_queue.h"
#include "state/meeting_search.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

QByteArray key() {
    return QByteArray(32, '\x21');
}

models::JMeeting meeting(const QString& id,
                         const std::function<void(models::JMeeting::Fields&)>& change = {}) {
    return testMeeting(id, change);
}

QStringList sorted(const QSet<QString>& ids) {
    QStringList out(ids.cbegin(), ids.cend());
    out.sort();
    return out;
}

} // namespace

class MeetingSearchTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<db::Database> m_realm;
    std::unique_ptr<db::WriteQueue> m_queue;
    std::unique_ptr<db::RealmUtils> m_rows;
    QList<models::JMeeting> m_meetings;

    void store(const QString& id, const QString& meetingId, const QString& text,
               const QString& speaker = {}) {
        db::RLiveTranscriptionChunk row(id, meetingId, QStringLiteral("msg"),
                                        core::Instant::nowUtc());
        row.text = text;
        if (!speaker.isEmpty())
            row.speakerV2 = speaker;
        QVERIFY(m_realm->transaction([&](db::WriteTxn& txn) { txn.addOrUpdate(row); }).ok());
    }

    // What the list found before the index: every chunk scanned with the containment test, then
    // the listed meetings by their own fields.
    QSet<QString> scanned(const QString& query) {
        const QString trimmed = query.trimmed();
        if (trimmed.isEmpty())
            return {};
        core::Result<QSet<QString>> found = m_realm->store()->selectDistinctTexts(
            db::RLiveTranscriptionChunk::descriptor(), QStringLiteral("meetingId"),
            db::Query<db::RLiveTranscriptionChunk>::where(
                QStringLiteral(R"(mavunt_contains_ci("text", ?) OR )"
                               R"(mavunt_contains_ci("speakerV2", ?))"),
                {trimmed, trimmed})
                .description());
        if (!found)
            return {QStringLiteral("<failed>")};
        for (const models::JMeeting& m : std::as_const(m_meetings)) {
            if (state::MeetingSearch::meetingMatches(m, trimmed.toLower()))
                found->insert(m.id());
        }
        return *found;
    }

private slots:
    void init() {
        m_rows.reset();
        m_realm.reset();
        auto opened = db::Database::open(m_dir.filePath(QStringLiteral("search.db")), key(),
                                         db::mavuntSchema());
        QVERIFY(opened);
        m_realm = std::move(opened.value());
        QVERIFY(m_realm
                    ->transaction([](db::WriteTxn& txn) {
                        txn.removeWhere(db::Query<db::RLiveTranscriptionChunk>());
                    })
                    .ok());
        m_rows = std::make_unique<db::RealmUtils>(m_realm, m_queue);
        store("c-1", "m-1", "the quarterly numbers are in");
        store("c-2", "m-2", "fine", "Dana Scully");
        store("c-3", "m-3", QStringLiteral("오늘 회의는 예산에 관한 것입니다"));
        store("c-4", "m-4", QStringLiteral("L'ÉTÉ DERNIER nous avons parlé"));
        store("c-5", "m-5", "a \"quoted\" word, an asterisk* and -minus OR NEAR");
        store("c-6", "gone", "budget numbers of a meeting not listed");
        store("c-7", "m-7", "ab");
        m_meetings = {
            meeting("m-1"),
            meeting("m-2"),
            meeting("m-3"),
            meeting("m-4"),
            meeting("m-5"),
            meeting("m-6",
                    [](auto& f) {
                        f.title = QStringLiteral("Budget review");
                        f.tags = {QStringLiteral("roadmap")};
                    }),
            meeting("m-7"),
            meeting("m-8", [](auto& f) { f.userSetTitle = QStringLiteral("주간 제품 회의"); }),
        };
    }
    void cleanupTestCase() {
        m_rows.reset();
        m_realm.reset();
    }

    void findsWhatTheScanFound_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("transcript word") << "numbers" << QStringList{"gone", "m-1"};
        QTest::newRow("transcript word, other case") << "NUMBERS" << QStringList{"gone", "m-1"};
        QTest::newRow("inside a word") << "uarterl" << QStringList{"m-1"};
        QTest::newRow("start of a word") << "quart" << QStringList{"m-1"};
        QTest::newRow("across words") << "rly num" << QStringList{"m-1"};
        QTest::newRow("speaker only") << "scully" << QStringList{"m-2"};
        QTest::newRow("title word") << "budget" << QStringList{"gone", "m-6"};
        QTest::newRow("tag") << "roadmap" << QStringList{"m-6"};
        QTest::newRow("participant id")
            << "alice" << QStringList{"m-1", "m-2", "m-3", "m-4", "m-5", "m-6", "m-7", "m-8"};
        QTest::newRow("Korean word") << QStringLiteral("예산에") << QStringList{"m-3"};
        QTest::newRow("Korean, two letters, transcript and title")
            << QStringLiteral("회의") << QStringList{"m-3", "m-8"};
        QTest::newRow("Korean, one letter") << QStringLiteral("늘") << QStringList{"m-3"};
        QTest::newRow("Korean inside a word") << QStringLiteral("의는 예") << QStringList{"m-3"};
        QTest::newRow("accented, other case") << QStringLiteral("été der") << QStringList{"m-4"};
        QTest::newRow("two letters at a text's end") << "ab" << QStringList{"m-7"};
        QTest::newRow("one letter at a text's end")
            << "b" << QStringList{"gone", "m-1", "m-6", "m-7"};
        QTest::newRow("a quote") << "\"quoted\"" << QStringList{"m-5"};
        QTest::newRow("a lone quote") << "\"" << QStringList{"m-5"};
        QTest::newRow("an asterisk") << "asterisk*" << QStringList{"m-5"};
        QTest::newRow("query words") << "OR NEAR" << QStringList{"m-5"};
        QTest::newRow("a minus") << "-minus" << QStringList{"m-5"};
        QTest::newRow("spaces around") << "  fine  " << QStringList{"m-2"};
        QTest::newRow("blank") << "   " << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("no match") << "kumquat" << QStringList{};
    }
    void findsWhatTheScanFound() {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        QCOMPARE(sorted(scanned(query)), found);
        // On the calling thread, through the engine.
        const core::Result<QSet<QString>> direct =
            state::MeetingSearch::search(*m_rows, query, m_meetings);
        QVERIFY(direct);
        QCOMPARE(sorted(*direct), found);
        // On the worker, with the fields' matches told first.
        state::MeetingSearchWorker worker(*m_rows);
        QSet<QString> early;
        const core::Result<QSet<QString>> worked = waitTask(
            worker.search(query, m_meetings, [&early](const QSet<QString>& ids) { early = ids; }));
        QVERIFY2(worked, qPrintable(worked ? QString() : worked.error().message));
        QCOMPARE(sorted(*worked), found);
        QVERIFY(worked->contains(early));
    }

    // The folded fields answer as the field-by-field test does, for case rules beyond ASCII,
    // letters outside the BMP, text that differs only in width, and queries that would run from
    // one field or meeting into the next.
    void foldedFieldsMatchAsTheFieldTestDoes_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("title, other case") << "WEEKLY" << QStringList{"f-1"};
        QTest::newRow("user-set title") << QStringLiteral("주간") << QStringList{"f-2"};
        QTest::newRow("tag") << "roadmap" << QStringList{"f-1"};
        QTest::newRow("participant id") << "em:zoe" << QStringList{"f-3"};
        QTest::newRow("member e-mail") << "ravi@" << QStringList{"f-3"};
        QTest::newRow("guest company") << "acme corp" << QStringList{"f-4"};
        QTest::newRow("Kelvin sign folds to k") << "k run" << QStringList{"f-4"};
        QTest::newRow("Greek, final sigma") << QStringLiteral("ΣΟΦΊΑΣ") << QStringList{"f-2"};
        QTest::newRow("sharp s is no ss") << "strasse" << QStringList{};
        QTest::newRow("sharp s itself") << QStringLiteral("STRAẞE") << QStringList{"f-5"};
        QTest::newRow("dotted capital I stays") << "istanbul" << QStringList{};
        QTest::newRow("full width, other case")
            << QStringLiteral("ｑｕａｒｔｅｒ") << QStringList{"f-5"};
        QTest::newRow("full width is not narrow") << "quarter" << QStringList{};
        QTest::newRow("outside the BMP, other case")
            << QString::fromUcs4(U"\U00010428\U00010429") << QStringList{"f-6"};
        QTest::newRow("not across two fields") << "weeklyroadmap" << QStringList{};
        QTest::newRow("not across two meetings") << "endstart" << QStringList{};
        QTest::newRow("a query holding NUL")
            << QStringLiteral("a") + QChar(0) + "b" << QStringList{};
        QTest::newRow("one letter") << "z" << QStringList{"f-3", "f-5"};
        QTest::newRow("the last field of the last meeting") << "the end" << QStringList{"f-6"};
    }
    void foldedFieldsMatchAsTheFieldTestDoes() {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        const auto profile = [](QString name, QString email, QString company) {
            models::JProfile::Fields p;
            p.name = std::move(name);
            p.email = std::move(email);
            p.companyName = std::move(company);
            return models::JProfile(p);
        };
        const auto guest = [](QString name, QString company) {
            models::JGuestProfile::Fields g;
            g.name = std::move(name);
            g.companyName = std::move(company);
            return models::JGuestProfile(g);
        };
        const QList<models::JMeeting> meetings{
            meeting("f-1",
                    [](auto& f) {
                        f.title = QStringLiteral("Weekly");
                        f.tags = {QStringLiteral("roadmap"), QString()};
                    }),
            meeting("f-2",
                    [](auto& f) {
                        f.title = QString();
                        f.userSetTitle = QStringLiteral("주간 회의 σοφίας");
                        f.participantIds = {QStringLiteral("bob-end")};
                    }),
            meeting("f-3",
                    [&](auto& f) {
                        f.title = QStringLiteral("Start of q3");
                        f.tags = {QStringLiteral("İstanbul")};
                        f.participantIds = {QStringLiteral("em:zoe@corp.io")};
                        f.userProfiles = {profile("Ravi", "ravi@example.com", "Initech")};
                    }),
            meeting("f-4",
                    [&](auto& f) {
                        f.title = QStringLiteral("5 \u212A RUN");
                        f.guestProfiles = {guest(QString(), "ACME Corp")};
                    }),
            meeting("f-5",
                    [](auto& f) {
                        f.title = QStringLiteral("Straße Ｑｕａｒｔｅｒ");
                        f.participantIds = {QStringLiteral("zed")};
                    }),
            meeting("f-6",
                    [](auto& f) {
                        f.title = QString::fromUcs4(U"\U00010400\U00010401 notes");
                        f.participantIds = {QString(), QStringLiteral("The End")};
                    }),
        };
        const QString lowered = query.trimmed().toLower();
        QStringList reference;
        for (const models::JMeeting& m : meetings) {
            if (state::MeetingSearch::meetingMatches(m, lowered))
                reference.append(m.id());
        }
        QCOMPARE(reference, found);
        const std::optional<QList<int>> places =
            state::MeetingSearch::MeetingFields(meetings).matching(lowered);
        QVERIFY(places);
        QStringList folded;
        for (const int at : *places)
            folded.append(meetings.at(at).id());
        QCOMPARE(folded, found);
    }

    void aChunkChangedOrDeletedLeavesTheIndex() {
        store("c-1", "m-1", "nothing of note");
        state::MeetingSearchWorker worker(*m_rows);
        QCOMPARE(sorted(*waitTask(worker.search("numbers", m_meetings))), QStringList{"gone"});
        QVERIFY(m_realm
                    ->transaction([](db::WriteTxn& txn) {
                        txn.removeWhere(db::Query<db::RLiveTranscriptionChunk>());
                    })
                    .ok());
        QCOMPARE(sorted(*waitTask(worker.search("numbers", m_meetings))), QStringList{});
    }

    void aNewerSearchSupersedesTheRunningOne() {
        // Enough chunks that the first search is still running when the second starts.
        QVERIFY(m_realm
                    ->transaction([](db::WriteTxn& txn) {
                        for (int n = 0; n < 20000; ++n) {
                            db::RLiveTranscriptionChunk row(QStringLiteral("many-%1").arg(n),
                                                            QStringLiteral("m-%1").arg(n % 50),
                                                            QStringLiteral("msg"),
                                                            core::Instant::nowUtc());
                            row.text = QStringLiteral("so many words number %1").arg(n);
                            txn.addOrUpdate(row);
                        }
                    })
                    .ok());
        state::MeetingSearchWorker worker(*m_rows);
        int early = 0;
        QCoro::Task<core::Result<QSet<QString>>> first =
            worker.search("e", m_meetings, [&early](const QSet<QString>&) { ++early; });
        const core::Result<QSet<QString>> second = waitTask(worker.search("scully", m_meetings));
        QVERIFY(second);
        QCOMPARE(sorted(*second), QStringList{"m-2"});
        const core::Result<QSet<QString>> superseded = waitTask(std::move(first));
        QVERIFY(!superseded);
        QCOMPARE(superseded.error().code, core::errc::kCancelled);
        // What the first found early was never told after the second began.
        QCoreApplication::processEvents();
        QCOMPARE(early, 0);

        // cancel() alone stops it too.
        QCoro::Task<core::Result<QSet<QString>>> third = worker.search("e", m_meetings);
        worker.cancel();
        const core::Result<QSet<QString>> cancelled = waitTask(std::move(third));
        QVERIFY(!cancelled);
        QCOMPARE(cancelled.error().code, core::errc::kCancelled);
    }

    void aDatabaseOpenedAnewIsReadAnew() {
        state::MeetingSearchWorker worker(*m_rows);
        QCOMPARE(sorted(*waitTask(worker.search("scully", m_meetings))), QStringList{"m-2"});
        // The file deleted and made again, as the third opening try does.
        m_realm.reset();
        QVERIFY(db::Database::removeFiles(m_dir.filePath(QStringLiteral("search.db"))));
        auto opened = db::Database::open(m_dir.filePath(QStringLiteral("search.db")), key(),
                                         db::mavuntSchema());
        QVERIFY(opened);
        m_realm = std::move(opened.value());
        QCOMPARE(sorted(*waitTask(worker.search("scully", m_meetings))), QStringList{});
        store("c-9", "m-9", "fine", "Fox Mulder");
        QCOMPARE(sorted(*waitTask(worker.search("mulder", m_meetings))), QStringList{"m-9"});

        // No database: a failure, not an empty result.
        m_realm.reset();
        const core::Result<QSet<QString>> closed = waitTask(worker.search("x", m_meetings));
        QVERIFY(!closed);
        QCOMPARE(closed.error().code, core::errc::kDatabaseClosed);
    }
};

QTEST_GUILESS_MAIN(MeetingSearchTest)
#include "test_meeting_search.moc"
