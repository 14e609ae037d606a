// The started program: cold start to the first window shown, against an empty Qt Widgets window
// measured in the same run (goal: at most 1.5 times), and its resident memory when idle with
// 1,000 meetings in its database (goal: at most 80 MB). Both start the real program offscreen
// against a local backend; run under scripts/with-keyring so it finds a secret store:
//   scripts/with-keyring build/bench/app/bench_app_start
#include "local_backend.h"

#include "core/app_paths.h"
#include "db/db_services.h"
#include "db/realm_setup.h"
#include "db/schema/meeting_objects.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace mavunt;

namespace {

constexpr int kRounds = 7;

struct Fixture {
    std::unique_ptr<testing::LocalBackend> backend = testing::LocalBackend::start();
    QTemporaryDir dir;
    QString assets = dir.filePath(QStringLiteral("assets"));

    Fixture() {
        QDir().mkpath(assets + QStringLiteral("/intl"));
        for (const QString& file :
             {QStringLiteral("intl/intl_en.arb"), QStringLiteral("intl/intl_ko.arb")})
            QFile::copy(QStringLiteral(MAVUNT_SOURCE_DIR "/assets/") + file,
                        assets + QLatin1Char('/') + file);
        QFile env(assets + QStringLiteral("/release.env"));
        if (backend && env.open(QIODevice::WriteOnly)) {
            env.write(
                QStringLiteral("GRPC_HOST=127.0.0.1\nGRPC_PORT=%1\nLATEST_GRPC_HOST=127.0.0.1\n"
                               "AI_GRPC_HOST=127.0.0.1\nAI_GRPC_PORT=%1\n"
                               "CLOUD_GRPC_HOST=127.0.0.1\nCLOUD_GRPC_PORT=%1\n"
                               "FIRESTORE_DATABASE_ID=\nLOKALISE_PROJECT_ID=local\n"
                               "UPDATE_FEED_HOST=http://127.0.0.1:%2\n")
                    .arg(backend->port())
                    .arg(backend->httpPort())
                    .toUtf8());
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

QProcessEnvironment programEnvironment(const QString& dataDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("MAVUNT_DATA_DIR"), dataDir);
    environment.insert(QStringLiteral("MAVUNT_ASSETS_DIR"), fixture().assets);
    return environment;
}

// Wall time of one run that quits as soon as its event loop has shown the window.
double runToFirstWindow(const QString& program, const QString& dataDir) {
    QProcess process;
    QProcessEnvironment environment = programEnvironment(dataDir);
    environment.insert(QStringLiteral("MAVUNT_QUIT_AFTER_MS"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program);
    process.waitForFinished(60000);
    return double(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_ColdStartToFirstWindow(benchmark::State& state) {
    if (!fixture().backend) {
        state.SkipWithError("no backend");
        return;
    }
    const QString program = QStringLiteral(MAVUNT_BINARY_DIR "/bin/mavunt");
    const QString empty = QStringLiteral(MAVUNT_EMPTY_WINDOW);
    const QString data = fixture().dir.filePath(QStringLiteral("start-data"));
    // A first run makes the device key and the database, as after an installation.
    runToFirstWindow(program, data);
    std::vector<double> programTimes;
    std::vector<double> emptyTimes;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            emptyTimes.push_back(runToFirstWindow(empty, data));
            programTimes.push_back(runToFirstWindow(program, data));
        }
    }
    state.counters["program_ms"] = median(programTimes);
    state.counters["empty_window_ms"] = median(emptyTimes);
    state.counters["ratio"] = median(programTimes) / median(emptyTimes);
}
BENCHMARK(BM_ColdStartToFirstWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

// The resident size of the started program, idle at the sign-in screen, with 1,000 meetings in
// its database.
void BM_IdleResidentMemoryWith1000Meetings(benchmark::State& state) {
    if (!fixture().backend) {
        state.SkipWithError("no backend");
        return;
    }
    const QString data = fixture().dir.filePath(QStringLiteral("rss-data"));
    QDir().mkpath(data);
    {
        core::AppPaths::setDataDir(data);
        db::DbServices services;
        if (!QCoro::waitFor(db::realmSetup())) {
            state.SkipWithError("database did not open (run under scripts/with-keyring)");
            return;
        }
        const core::Status filled = db::realm()->transaction([](db::WriteTxn& txn) {
            const core::Instant t = core::Instant::fromMicros(1700000000000000);
            for (int m = 0; m < 1000; ++m) {
                db::RMeeting meeting(QStringLiteral("meeting-%1").arg(m), t, t, t);
                meeting.title = QStringLiteral("Weekly sync %1").arg(m);
                meeting.participantIds = {QStringLiteral("user-%1").arg(m % 17)};
                txn.addOrUpdate(meeting);
            }
        });
        if (!filled) {
            state.SkipWithError(qPrintable(filled.error().toString()));
            return;
        }
        db::realm()->close();
        core::AppPaths::setDataDir({});
    }
    double residentMb = 0;
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(programEnvironment(data));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(MAVUNT_BINARY_DIR "/bin/mavunt"));
        QString output;
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(QStringLiteral("route: login")) && clock.elapsed() < 30000) {
            process.waitForReadyRead(200);
            output += QString::fromUtf8(process.readAll());
        }
        // Idle: the start's own work has settled.
        QThread::msleep(3000);
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    residentMb = line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
            }
        }
        process.terminate();
        process.waitForFinished(5000);
    }
    state.counters["resident_MB"] = residentMb;
}
BENCHMARK(BM_IdleResidentMemoryWith1000Meetings)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
