// The storage engine against raw SQLCipher doing the same work on the same file layout, measured
// in the same run in interleaved rounds, the side that goes first alternating (min and median of
// each side):
// - add-or-update of 10,000 meeting messages in one transaction, against the INSERT prepared once
//   (goal: the engine's rate at least 0.9 times raw);
// - the query of 10,000 messages in time order, objects built, against the same SELECT prepared
//   once and its rows read into the same objects by hand (goal: at least 0.9 times raw's rate);
//   the bare SELECT that reads the bytes and builds nothing is printed beside it for the record;
// - a live result over them read again from scratch, against the same raw query;
// - a live result re-run, diffed and emitted after one insert (goal: at most 5 ms), against the
//   raw query of the same rows, which is what simply running the query again would cost.

#include "bench_main.h"
#include "bench_raw_sqlcipher.h"
#include "bench_rounds.h"

#include "db/engine/database.h"
#include "db/engine/ddl.h"
#include "db/queries/meeting_message_queries.h"
#include "db/schema/schema.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace mavunt::db;
using mavunt::bench::check;
using mavunt::bench::median;
using mavunt::bench::minimum;
using mavunt::core::Instant;

namespace {

constexpr int kRows = 10000;
constexpr int kRounds = 9;

QByteArray benchKey() {
    return QByteArray(32, '\x3c');
}

QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

QString dbPath(const char* name) {
    return workDir().filePath(QString::fromLatin1(name));
}

// Messages as a recording session leaves them, all of one meeting: texts and paths filled, no
// embedded objects.
const std::vector<RMeetingMessage>& sampleMessages() {
    static const std::vector<RMeetingMessage> rows = [] {
        std::vector<RMeetingMessage> out;
        out.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            RMeetingMessage m(
                QStringLiteral("msg-%1-5f0c2a1e-8d7b-4a53-9c2e").arg(i, 6, 10, QChar('0')),
                Instant::fromMicros(1714557600000000 + qint64(i) * 1000003, true));
            m.meetingId = QStringLiteral("all");
            m.senderId = QStringLiteral("user-3b9f4c21");
            m.type = QStringLiteral("MT_AUDIO");
            m.text =
                QStringLiteral("Notes from the review of item %1: budget, staffing, next steps.")
                    .arg(i);
            m.storagePath = QStringLiteral("gs://bucket/prod/meeting/%1/audio.m4a").arg(i);
            m.downloadUrl =
                QStringLiteral("https://files.example/prod/meeting/%1/audio.m4a").arg(i);
            m.mimeType = QStringLiteral("audio/mp4");
            m.fileSize = 1048576 + i;
            m.durationSeconds = 60 + i % 600;
            m.filePath = QStringLiteral("/home/user/.local/share/mavunt/rec/%1.m4a").arg(i);
            out.push_back(m);
        }
        return out;
    }();
    return rows;
}

// The columns of a message in table order, as the raw side binds and reads them.
const std::vector<QString RMeetingMessage::*>& leadingTexts() {
    static const std::vector<QString RMeetingMessage::*> texts{
        &RMeetingMessage::id,
        &RMeetingMessage::meetingId,
        &RMeetingMessage::senderId,
        &RMeetingMessage::type,
        &RMeetingMessage::text,
        &RMeetingMessage::storagePath,
        &RMeetingMessage::downloadUrl,
        &RMeetingMessage::transcriptStoragePath,
        &RMeetingMessage::transcriptDownloadUrl,
        &RMeetingMessage::processedTranscriptStoragePath,
        &RMeetingMessage::processedTranscriptDownloadUrl,
        &RMeetingMessage::transcriptStatus,
        &RMeetingMessage::mimeType};
    return texts;
}

const std::vector<QString RMeetingMessage::*>& trailingTexts() {
    static const std::vector<QString RMeetingMessage::*> texts{
        &RMeetingMessage::state, &RMeetingMessage::visibilityType, &RMeetingMessage::pcmPath,
        &RMeetingMessage::pcmTempPath, &RMeetingMessage::filePath};
    return texts;
}

// The same rows written by hand: one INSERT with every column bound, in one transaction.
void insertRaw(sqlite3* db, const std::vector<RMeetingMessage>& rows) {
    sqlite3_stmt* stmt =
        mavunt::bench::prepareRaw(db, mavunt::bench::rawInsertSql(RMeetingMessage::descriptor()));
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    for (const RMeetingMessage& m : rows) {
        int i = 1;
        for (const auto text : leadingTexts())
            mavunt::bench::bindRawText(stmt, i++, m.*text);
        sqlite3_bind_int64(stmt, i++, m.fileSize);
        sqlite3_bind_int64(stmt, i++, m.durationSeconds);
        mavunt::bench::bindRawText(stmt, i++, m.thumbnailUrl);
        mavunt::bench::bindRawText(stmt, i++, m.summaryStatus);
        sqlite3_bind_null(stmt, i++); // summary
        sqlite3_bind_null(stmt, i++); // guestProfile
        sqlite3_bind_null(stmt, i++); // emailFollowUp
        sqlite3_bind_int64(stmt, i++, m.createdAt.micros());
        for (const auto text : trailingTexts())
            mavunt::bench::bindRawText(stmt, i++, m.*text);
        sqlite3_bind_text(stmt, i++, "[]", 2, SQLITE_STATIC); // speakerTags
        mavunt::bench::bindRawText(stmt, i++, m.llmModel);
        mavunt::bench::bindRawText(stmt, i++, m.aiAnswer);
        mavunt::bench::runRaw(stmt, "insert");
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    sqlite3_finalize(stmt);
}

std::unique_ptr<Database> openEngine(const QString& path) {
    (void)Database::removeFiles(path);
    auto db = Database::open(path, benchKey(), mavuntSchema());
    check(db.ok(), "engine open");
    return std::move(db.value());
}

// Add-or-update of 10,000 rows in one transaction into a fresh file, against the raw INSERT.
void BM_AddOrUpdate10kAgainstRaw(benchmark::State& state) {
    const auto& rows = sampleMessages();
    std::vector<double> engine;
    std::vector<double> raw;
    for (auto _ : state) {
        mavunt::bench::interleave(
            kRounds,
            [&] {
                auto db = openEngine(dbPath("engine.db"));
                return mavunt::bench::timedMs([&] {
                    check(db->transaction([&](WriteTxn& txn) { txn.addOrUpdateAll(rows); }).ok(),
                          "engine insert");
                });
            },
            [&] {
                const QString path = dbPath("raw.db");
                (void)Database::removeFiles(path);
                sqlite3* db = mavunt::bench::openRawSqlcipher(path, benchKey());
                const double ms = mavunt::bench::timedMs([&] { insertRaw(db, rows); });
                sqlite3_close_v2(db);
                return ms;
            },
            engine, raw);
        state.SetIterationTime(median(engine) / 1000);
    }
    mavunt::bench::reportAgainst(state, kRounds, "engine", engine, "raw", raw);
    mavunt::bench::printAgainst("add-or-update of 10,000 messages", engine, "raw SQLCipher INSERT",
                                raw, "<= 1.11x, the engine's rate >= 0.90x raw");
}

QString rawText(sqlite3_stmt* stmt, int column) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const int size = sqlite3_column_bytes(stmt, column);
    return size == 0 ? QString() : QString::fromUtf8(data, size);
}

// The engine's file read by a plain connection of its own, with the query a program that knows
// its table would keep prepared.
class RawQuery {
public:
    explicit RawQuery(const QString& path)
        : m_db(mavunt::bench::openRawSqlcipher(path, benchKey(), false)) {
        QStringList columns;
        for (const QString& c : ddl::columnNames(RMeetingMessage::descriptor()))
            columns.append(ddl::quoted(c));
        m_columns = int(columns.size());
        m_stmt = mavunt::bench::prepareRaw(
            m_db, QStringLiteral("SELECT %1 FROM \"RMeetingMessage\" WHERE \"meetingId\" = ? "
                                 "ORDER BY \"createdAt\", rowid")
                      .arg(columns.join(',')));
    }
    ~RawQuery() {
        sqlite3_finalize(m_stmt);
        sqlite3_close_v2(m_db);
    }
    RawQuery(const RawQuery&) = delete;
    RawQuery& operator=(const RawQuery&) = delete;

    // Every row read into a message, each column into its member.
    std::vector<RMeetingMessage> objects() const {
        std::vector<RMeetingMessage> out;
        sqlite3_bind_text(m_stmt, 1, "all", 3, SQLITE_STATIC);
        while (sqlite3_step(m_stmt) == SQLITE_ROW) {
            RMeetingMessage& m = out.emplace_back();
            int c = 0;
            for (const auto text : leadingTexts())
                m.*text = rawText(m_stmt, c++);
            m.fileSize = sqlite3_column_int64(m_stmt, c++);
            m.durationSeconds = sqlite3_column_int64(m_stmt, c++);
            m.thumbnailUrl = rawText(m_stmt, c++);
            m.summaryStatus = rawText(m_stmt, c++);
            for (int link = 0; link < 3; ++link) // summary, guest profile, follow-up e-mail
                check(sqlite3_column_type(m_stmt, c++) == SQLITE_NULL, "no embedded objects");
            m.createdAt = Instant::fromMicros(sqlite3_column_int64(m_stmt, c++), true);
            for (const auto text : trailingTexts())
                m.*text = rawText(m_stmt, c++);
            check(sqlite3_column_bytes(m_stmt, c++) == 2, "no speaker tags");
            m.llmModel = rawText(m_stmt, c++);
            m.aiAnswer = rawText(m_stmt, c++);
        }
        sqlite3_reset(m_stmt);
        return out;
    }

    // The bytes of every column, nothing built.
    qint64 scan() const {
        qint64 sum = 0;
        sqlite3_bind_text(m_stmt, 1, "all", 3, SQLITE_STATIC);
        while (sqlite3_step(m_stmt) == SQLITE_ROW) {
            for (int c = 0; c < m_columns; ++c) {
                if (sqlite3_column_type(m_stmt, c) == SQLITE_INTEGER)
                    sum += sqlite3_column_int64(m_stmt, c);
                else
                    sum += sqlite3_column_bytes(m_stmt, c);
            }
        }
        sqlite3_reset(m_stmt);
        return sum;
    }

    // The objects read, timed; they are freed after the clock stops, as the engine's are.
    double objectsMs() const {
        std::vector<RMeetingMessage> rows;
        const double ms = mavunt::bench::timedMs([&] { rows = objects(); });
        check(rows.size() >= kRows, "raw rows");
        return ms;
    }
    double scanMs() const {
        return mavunt::bench::timedMs([&] { benchmark::DoNotOptimize(scan()); });
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    int m_columns = 0;
};

// 10,000 messages of one meeting, and a plain connection to the same file.
struct Filled {
    explicit Filled(const char* name) : engine(openEngine(dbPath(name))) {
        check(
            engine->transaction([&](WriteTxn& txn) { txn.addOrUpdateAll(sampleMessages()); }).ok(),
            "fill");
        QCoreApplication::processEvents();
        raw = std::make_unique<RawQuery>(engine->path());
    }
    std::unique_ptr<Database> engine;
    std::unique_ptr<RawQuery> raw;
};

// The same rows through the engine's query (objects built, links resolved), against the raw
// SELECT reading them into the same objects.
void BM_Query10kAgainstRawSelect(benchmark::State& state) {
    Filled db("query.db");
    std::vector<double> engine;
    std::vector<double> raw;
    std::vector<double> scan;
    for (auto _ : state) {
        mavunt::bench::interleave(
            kRounds,
            [&] {
                std::vector<RMeetingMessage> rows;
                const double ms = mavunt::bench::timedMs([&] {
                    rows = db.engine->objects(queries::messagesOfMeeting(QStringLiteral("all")));
                });
                check(rows.size() == kRows, "query rows");
                return ms;
            },
            [&] {
                scan.push_back(db.raw->scanMs());
                return db.raw->objectsMs();
            },
            engine, raw);
        state.SetIterationTime(median(engine) / 1000);
    }
    mavunt::bench::reportAgainst(state, kRounds, "engine_query", engine, "raw_query", raw);
    state.counters["raw_scan_median_ms"] = median(scan);
    mavunt::bench::printAgainst("query of 10,000 messages in time order", engine,
                                "raw SQLCipher, the same objects", raw,
                                "<= 1.11x, the engine's rate >= 0.90x raw");
    mavunt::bench::printAgainst("  for the record, the same query", engine,
                                "the raw SELECT reading bytes, building nothing", scan, "none");
}

// A live result read again from scratch (what happens when the commit's keys are unknown),
// against the raw query of the same rows.
void BM_LiveFullRefresh10kAgainstRawSelect(benchmark::State& state) {
    Filled db("live-full.db");
    auto live = db.engine->live(queries::messagesOfMeeting(QStringLiteral("all")));
    std::vector<double> full;
    std::vector<double> raw;
    for (auto _ : state) {
        mavunt::bench::interleave(
            kRounds, [&] { return mavunt::bench::timedMs([&] { live->refreshNow(); }); },
            [&] { return db.raw->objectsMs(); }, full, raw);
        state.SetIterationTime(median(full) / 1000);
    }
    mavunt::bench::reportAgainst(state, kRounds, "full_refresh", full, "raw_query", raw);
    mavunt::bench::printAgainst("live result read again from scratch (keys of the commit unknown)",
                                full, "raw SQLCipher, the same objects", raw,
                                "none (the query's work plus the diff, for the record)");
}

// One insert committed, then the live result re-run, diffed and emitted, against the raw query
// of the same rows.
void BM_LiveRefreshAfterInsert10kAgainstRawSelect(benchmark::State& state) {
    Filled db("live.db");
    auto live = db.engine->live(queries::messagesOfMeeting(QStringLiteral("all")));
    check(live->size() == kRows, "live rows");
    int changes = 0;
    QObject::connect(live.get(), &LiveResultsBase::changed,
                     [&](const CollectionChange& c) { changes += int(c.insertions.size()); });

    int n = 0;
    std::vector<double> refresh;
    std::vector<double> raw;
    for (auto _ : state) {
        mavunt::bench::interleave(
            kRounds,
            [&] {
                RMeetingMessage added(QStringLiteral("added-%1").arg(n), Instant::nowUtc());
                added.meetingId = QStringLiteral("all");
                const QString previous = QStringLiteral("added-%1").arg(n - 1);
                ++n;
                check(db.engine
                          ->transaction([&](WriteTxn& txn) {
                              txn.removeByKey<RMeetingMessage>(previous);
                              txn.addOrUpdate(added);
                          })
                          .ok(),
                      "insert");
                // re-run, diff, emit
                return mavunt::bench::timedMs([] { QCoreApplication::processEvents(); });
            },
            [&] { return db.raw->objectsMs(); }, refresh, raw);
        state.SetIterationTime(median(refresh) / 1000);
    }
    check(changes == n, "one insertion per commit");
    state.counters["rows"] = double(live->size());
    mavunt::bench::reportAgainst(state, kRounds, "live_after_insert", refresh, "raw_query", raw);
    mavunt::bench::printAgainst(
        "live result over 10,000 messages re-run and diffed after one insert", refresh,
        "the raw query of the same rows", raw, "<= 5 ms (the ratio for the record)");
}

BENCHMARK(BM_AddOrUpdate10kAgainstRaw)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query10kAgainstRawSelect)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveFullRefresh10kAgainstRawSelect)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveRefreshAfterInsert10kAgainstRawSelect)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return mavunt::bench::runCoreBenchmarks(argc, argv);
}
