// The storage engine against raw SQLCipher on the same file layout, measured in the same run in
// interleaved rounds (min and median of each side): add-or-update of 10,000 meeting messages in
// one transaction, the query of 10,000 messages, and a live result over them re-run and diffed
// after one insert.

#include "bench_figures.h"
#include "bench_main.h"

#include "db/engine/database.h"
#include "db/engine/ddl.h"
#include "db/queries/meeting_message_queries.h"
#include "db/schema/schema.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

using mavunt::bench::median;
using mavunt::bench::minimum;

double millisSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

constexpr int kRounds = 7;

// Rounds of the two sides interleaved, the side that goes first alternating, so that both see the
// same machine (a cold first run swung the figures by 5x between runs when each side ran alone).
struct Rounds {
    std::vector<double> base;
    std::vector<double> ours;

    template <typename Base, typename Ours> void run(Base baseRound, Ours oursRound) {
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2 == 0) {
                base.push_back(baseRound());
                ours.push_back(oursRound());
            } else {
                ours.push_back(oursRound());
                base.push_back(baseRound());
            }
        }
    }

    void report(benchmark::State& state, const char* baseName, const char* oursName) const {
        state.counters["rounds"] = double(base.size());
        state.counters[std::string(baseName) + "_min_ms"] = minimum(base);
        state.counters[std::string(baseName) + "_median_ms"] = median(base);
        state.counters[std::string(oursName) + "_min_ms"] = minimum(ours);
        state.counters[std::string(oursName) + "_median_ms"] = median(ours);
        state.counters["ratio_median"] = median(ours) / median(base);
        state.counters["ratio_min"] = minimum(ours) / minimum(base);
    }
};

// Add-or-update of 10,000 rows in one transaction into a fresh file, against the raw INSERT.
void BM_AddOrUpdate10kAgainstRaw(benchmark::State& state) {
    const auto& rows = sampleMessages();
    Rounds rounds;
    for (auto _ : state) {
        rounds.run(
            [&] {
                sqlite3* db = openRaw(dbPath("raw.db"));
                QElapsedTimer clock;
                clock.start();
                insertRaw(db, rows);
                const double ms = millisSince(clock);
                sqlite3_close_v2(db);
                return ms;
            },
            [&] {
                auto db = openEngine(dbPath("engine.db"));
                QElapsedTimer clock;
                clock.start();
                const auto status =
                    db->transaction([&](WriteTxn& txn) { txn.addOrUpdateAll(rows); });
                const double ms = millisSince(clock);
                check(status.ok(), "engine insert");
                return ms;
            });
        state.SetIterationTime(median(rounds.ours) / 1000);
    }
    rounds.report(state, "raw", "engine");
    std::printf("add-or-update of %d messages: engine median %.1f ms (min %.1f), raw SQLCipher "
                "median %.1f ms (min %.1f); engine rate = %.2fx raw (goal >= 0.50x)\n",
                kRows, median(rounds.ours), minimum(rounds.ours), median(rounds.base),
                minimum(rounds.base), median(rounds.base) / median(rounds.ours));
}

// Reading every column of the 10,000 rows by hand, sorted by SQLite: what a live result would
// cost if it simply ran its query again.
class RawSelect {
public:
    RawSelect() : m_db(openRaw(dbPath("raw-select.db"))) {
        insertRaw(m_db, sampleMessages());
        const QStringList columns = ddl::columnNames(RMeetingMessage::descriptor());
        m_columns = int(columns.size());
        QStringList quotedColumns;
        for (const QString& c : columns)
            quotedColumns.append(ddl::quoted(c));
        m_sql = QStringLiteral("SELECT %1 FROM \"RMeetingMessage\" ORDER BY \"createdAt\", rowid")
                    .arg(quotedColumns.join(','))
                    .toUtf8();
    }
    ~RawSelect() { sqlite3_close_v2(m_db); }
    RawSelect(const RawSelect&) = delete;
    RawSelect& operator=(const RawSelect&) = delete;

    double millis() const {
        QElapsedTimer clock;
        clock.start();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(m_db, m_sql.constData(), -1, &stmt, nullptr);
        qint64 sum = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < m_columns; ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER)
                    sum += sqlite3_column_int64(stmt, c);
                else
                    sum += sqlite3_column_bytes(stmt, c);
            }
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(sum);
        return millisSince(clock);
    }

private:
    sqlite3* m_db;
    QByteArray m_sql;
    int m_columns = 0;
};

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

// The same rows through the engine's query (objects built, links resolved), against the raw
// SELECT.
void BM_Query10kAgainstRawSelect(benchmark::State& state) {
    const RawSelect raw;
    auto db = openFilledEngine("query.db");
    Rounds rounds;
    for (auto _ : state) {
        rounds.run([&] { return raw.millis(); },
                   [&] {
                       QElapsedTimer clock;
                       clock.start();
                       const auto rows =
                           db->objects(queries::messagesOfMeeting(QStringLiteral("all")));
                       const double ms = millisSince(clock);
                       check(rows.size() == kRows, "query rows");
                       return ms;
                   });
        state.SetIterationTime(median(rounds.ours) / 1000);
    }
    rounds.report(state, "raw_select", "engine_query");
    std::printf("query of %d messages in time order: engine median %.2f ms (min %.2f), raw "
                "SQLCipher median %.2f ms (min %.2f); engine rate = %.2fx raw\n",
                kRows, median(rounds.ours), minimum(rounds.ours), median(rounds.base),
                minimum(rounds.base), median(rounds.base) / median(rounds.ours));
}

// A live result read again from scratch (what happens when the commit's keys are unknown), against
// the raw SELECT.
void BM_LiveFullRefresh10kAgainstRawSelect(benchmark::State& state) {
    const RawSelect raw;
    auto db = openFilledEngine("live-full.db");
    auto live = db->live(queries::messagesOfMeeting(QStringLiteral("all")));
    Rounds rounds;
    for (auto _ : state) {
        rounds.run([&] { return raw.millis(); },
                   [&] {
                       QElapsedTimer clock;
                       clock.start();
                       live->refreshNow();
                       return millisSince(clock);
                   });
        state.SetIterationTime(median(rounds.ours) / 1000);
    }
    rounds.report(state, "raw_select", "full_refresh");
    std::printf("live result re-read from scratch (keys of the commit unknown): median %.2f ms "
                "(min %.2f), raw SELECT median %.2f ms; ratio %.2fx\n",
                median(rounds.ours), minimum(rounds.ours), median(rounds.base),
                median(rounds.ours) / median(rounds.base));
}

// One insert committed, then the live result re-run, diffed and emitted, against the raw SELECT
// of the same rows.
void BM_LiveRefreshAfterInsert10kAgainstRawSelect(benchmark::State& state) {
    const RawSelect raw;
    auto db = openFilledEngine("live.db");
    auto live = db->live(queries::messagesOfMeeting(QStringLiteral("all")));
    check(live->size() == kRows, "live rows");
    int changes = 0;
    QObject::connect(live.get(), &LiveResultsBase::changed,
                     [&](const CollectionChange& c) { changes += int(c.insertions.size()); });

    int n = 0;
    Rounds rounds;
    for (auto _ : state) {
        rounds.run([&] { return raw.millis(); },
                   [&] {
                       RMeetingMessage added(QStringLiteral("added-%1").arg(n), Instant::nowUtc());
                       added.meetingId = QStringLiteral("all");
                       const QString previous = QStringLiteral("added-%1").arg(n - 1);
                       ++n;
                       check(db->transaction([&](WriteTxn& txn) {
                                   txn.removeByKey<RMeetingMessage>(previous);
                                   txn.addOrUpdate(added);
                               }).ok(),
                             "insert");
                       QElapsedTimer clock;
                       clock.start();
                       QCoreApplication::processEvents(); // re-run, diff, emit
                       return millisSince(clock);
                   });
        state.SetIterationTime(median(rounds.ours) / 1000);
    }
    check(changes == n, "one insertion per commit");
    state.counters["rows"] = double(live->size());
    rounds.report(state, "raw_select", "live_after_insert");
    std::printf("live result over %d messages, re-run and diffed after one insert: median %.2f ms "
                "(min %.2f; goal <= 16 ms); raw SELECT of the same rows median %.2f ms, ratio "
                "%.2fx\n",
                kRows, median(rounds.ours), minimum(rounds.ours), median(rounds.base),
                median(rounds.ours) / median(rounds.base));
}

BENCHMARK(BM_AddOrUpdate10kAgainstRaw)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query10kAgainstRawSelect)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveFullRefresh10kAgainstRawSelect)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveRefreshAfterInsert10kAgainstRawSelect)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return mavunt::bench::runCoreBenchmarks(argc, argv);
}
