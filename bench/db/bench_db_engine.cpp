// The storage engine against raw SQLCipher on the same file layout, measured in the same run:
// add-or-update of 10,000 meeting messages in one transaction, and a live result over 10,000
// messages re-run and diffed after one insert.

#include "db/engine/database.h"
#include "db/engine/ddl.h"
#include "db/queries/meeting_message_queries.h"
#include "db/schema/schema.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace mavunt::db;
using mavunt::core::Instant;

namespace {

constexpr int kRows = 10000;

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

// Messages as a recording session leaves them: texts and paths filled, no embedded objects.
const std::vector<RMeetingMessage>& sampleMessages() {
    static const std::vector<RMeetingMessage> rows = [] {
        std::vector<RMeetingMessage> out;
        out.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            RMeetingMessage m(
                QStringLiteral("msg-%1-5f0c2a1e-8d7b-4a53-9c2e").arg(i, 6, 10, QChar('0')),
                Instant::fromMicros(1714557600000000 + qint64(i) * 1000003, true));
            m.meetingId = QStringLiteral("meeting-%1").arg(i % 20);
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

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark setup failed: %s\n", what);
        std::abort();
    }
}

// A plain SQLCipher connection keyed and configured like the engine's, with the same tables.
sqlite3* openRaw(const QString& path) {
    Database::removeFiles(path).ok();
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.toUtf8().constData(), &db,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr) == SQLITE_OK,
          "open");
    const QByteArray key = "PRAGMA key = \"x'" + benchKey().toHex() + "'\";";
    check(sqlite3_exec(db, key.constData(), nullptr, nullptr, nullptr) == SQLITE_OK, "key");
    for (const char* pragma : Connection::kConnectionPragmas)
        check(sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) == SQLITE_OK, "pragmas");
    for (const QString& sql : ddl::createStatements(mavuntSchema()))
        check(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK,
              "ddl");
    return db;
}

void bindText(sqlite3_stmt* stmt, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// The same rows written by hand: one INSERT with every column bound.
void insertRaw(sqlite3* db, const std::vector<RMeetingMessage>& rows) {
    const QStringList columns = ddl::columnNames(RMeetingMessage::descriptor());
    QStringList quotedColumns;
    for (const QString& c : columns)
        quotedColumns.append(ddl::quoted(c));
    const QString sql =
        QStringLiteral("INSERT INTO \"RMeetingMessage\" (%1) VALUES (%2)")
            .arg(quotedColumns.join(','), QStringList(columns.size(), "?").join(','));
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK,
          "prepare");
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    for (const RMeetingMessage& m : rows) {
        int i = 1;
        for (const QString* text :
             {&m.id, &m.meetingId, &m.senderId, &m.type, &m.text, &m.storagePath, &m.downloadUrl,
              &m.transcriptStoragePath, &m.transcriptDownloadUrl, &m.processedTranscriptStoragePath,
              &m.processedTranscriptDownloadUrl, &m.transcriptStatus, &m.mimeType})
            bindText(stmt, i++, *text);
        sqlite3_bind_int64(stmt, i++, m.fileSize);
        sqlite3_bind_int64(stmt, i++, m.durationSeconds);
        bindText(stmt, i++, m.thumbnailUrl);
        bindText(stmt, i++, m.summaryStatus);
        sqlite3_bind_null(stmt, i++); // summary
        sqlite3_bind_null(stmt, i++); // guestProfile
        sqlite3_bind_null(stmt, i++); // emailFollowUp
        sqlite3_bind_int64(stmt, i++, m.createdAt.micros());
        for (const QString* text :
             {&m.state, &m.visibilityType, &m.pcmPath, &m.pcmTempPath, &m.filePath})
            bindText(stmt, i++, *text);
        sqlite3_bind_text(stmt, i++, "[]", 2, SQLITE_STATIC); // speakerTags
        bindText(stmt, i++, m.llmModel);
        bindText(stmt, i++, m.aiAnswer);
        check(sqlite3_step(stmt) == SQLITE_DONE, "insert");
        sqlite3_reset(stmt);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    sqlite3_finalize(stmt);
}

std::unique_ptr<Database> openEngine(const QString& path) {
    Database::removeFiles(path).ok();
    auto db = Database::open(path, benchKey(), mavuntSchema());
    check(db.ok(), "engine open");
    return std::move(db.value());
}

void BM_RawInsert10k(benchmark::State& state) {
    const auto& rows = sampleMessages();
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = openRaw(dbPath("raw.db"));
        state.ResumeTiming();
        insertRaw(db, rows);
        state.PauseTiming();
        sqlite3_close_v2(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_EngineAddOrUpdate10k(benchmark::State& state) {
    const auto& rows = sampleMessages();
    for (auto _ : state) {
        state.PauseTiming();
        auto db = openEngine(dbPath("engine.db"));
        state.ResumeTiming();
        const auto status = db->transaction([&](WriteTxn& txn) { txn.addOrUpdateAll(rows); });
        check(status.ok(), "engine insert");
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Reading every column of the 10,000 rows by hand, sorted by SQLite: what a live result would
// cost if it simply ran its query again.
void BM_RawSelect10k(benchmark::State& state) {
    sqlite3* db = openRaw(dbPath("raw-select.db"));
    insertRaw(db, sampleMessages());
    const QStringList columns = ddl::columnNames(RMeetingMessage::descriptor());
    QStringList quotedColumns;
    for (const QString& c : columns)
        quotedColumns.append(ddl::quoted(c));
    const QByteArray sql = QStringLiteral("SELECT %1 FROM \"RMeetingMessage\" ORDER BY "
                                          "\"createdAt\", rowid")
                               .arg(quotedColumns.join(','))
                               .toUtf8();
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
        qint64 sum = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < int(columns.size()); ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER)
                    sum += sqlite3_column_int64(stmt, c);
                else
                    sum += sqlite3_column_bytes(stmt, c);
            }
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_close_v2(db);
}

// 10,000 messages of one meeting.
std::unique_ptr<Database> openFilledEngine(const char* name) {
    auto db = openEngine(dbPath(name));
    auto rows = sampleMessages();
    for (auto& m : rows)
        m.meetingId = QStringLiteral("all");
    check(db->transaction([&](WriteTxn& txn) { txn.addOrUpdateAll(rows); }).ok(), "fill");
    QCoreApplication::processEvents();
    return db;
}

// The same rows through the engine's query: objects built, links resolved.
void BM_EngineQuery10k(benchmark::State& state) {
    auto db = openFilledEngine("query.db");
    for (auto _ : state) {
        const auto rows = db->objects(queries::messagesOfMeeting(QStringLiteral("all")));
        check(rows.size() == kRows, "query rows");
    }
}

// A live result read again from scratch (what happens when the commit's keys are unknown).
void BM_LiveFullRefresh10k(benchmark::State& state) {
    auto db = openFilledEngine("live-full.db");
    auto live = db->live(queries::messagesOfMeeting(QStringLiteral("all")));
    for (auto _ : state)
        live->refreshNow();
}

void BM_LiveRefreshAfterInsert10k(benchmark::State& state) {
    auto db = openFilledEngine("live.db");
    auto live = db->live(queries::messagesOfMeeting(QStringLiteral("all")));
    check(live->size() == kRows, "live rows");
    int changes = 0;
    QObject::connect(live.get(), &LiveResultsBase::changed,
                     [&](const CollectionChange& c) { changes += int(c.insertions.size()); });

    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RMeetingMessage added(QStringLiteral("added-%1").arg(n), Instant::nowUtc());
        added.meetingId = QStringLiteral("all");
        const QString previous = QStringLiteral("added-%1").arg(n - 1);
        ++n;
        check(db->transaction([&](WriteTxn& txn) {
                    txn.removeByKey<RMeetingMessage>(previous);
                    txn.addOrUpdate(added);
                }).ok(),
              "insert");
        state.ResumeTiming();
        QCoreApplication::processEvents(); // re-run, diff, emit
    }
    check(changes == n, "one insertion per commit");
    state.counters["rows"] = double(live->size());
}

BENCHMARK(BM_RawInsert10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineAddOrUpdate10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSelect10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineQuery10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveFullRefresh10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveRefreshAfterInsert10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time per iteration of each benchmark for the ratios printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration)
                m_millis[run.run_name.function_name] =
                    run.GetAdjustedRealTime(); // in the benchmark's unit: milliseconds
        }
    }
    double millis(const std::string& name) const {
        const auto it = m_millis.find(name);
        return it == m_millis.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_millis;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double raw = reporter.millis("BM_RawInsert10k");
    const double engine = reporter.millis("BM_EngineAddOrUpdate10k");
    const double select = reporter.millis("BM_RawSelect10k");
    const double query = reporter.millis("BM_EngineQuery10k");
    const double full = reporter.millis("BM_LiveFullRefresh10k");
    const double live = reporter.millis("BM_LiveRefreshAfterInsert10k");
    std::printf("\n");
    if (raw > 0 && engine > 0)
        std::printf("add-or-update of %d messages: engine %.1f ms, raw SQLCipher %.1f ms; "
                    "engine rate = %.2fx raw (goal >= 0.50x)\n",
                    kRows, engine, raw, raw / engine);
    if (live > 0)
        std::printf("live result over %d messages, re-run and diffed after one insert: %.2f ms "
                    "(goal <= 16 ms)%s\n",
                    kRows, live,
                    select > 0 ? qPrintable(QStringLiteral("; raw SELECT of the same rows %1 ms, "
                                                           "ratio %2x")
                                                .arg(select, 0, 'f', 2)
                                                .arg(live / select, 0, 'f', 2))
                               : "");
    if (query > 0 && select > 0)
        std::printf("query of %d messages in time order: engine %.2f ms, raw SQLCipher %.2f ms; "
                    "engine rate = %.2fx raw\n",
                    kRows, query, select, select / query);
    if (full > 0)
        std::printf("live result re-read from scratch (keys of the commit unknown): %.2f ms\n",
                    full);
    benchmark::Shutdown();
    return 0;
}
