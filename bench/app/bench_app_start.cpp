// The started program against an empty Qt Widgets window, both measured in the same run in
// interleaved rounds (each round swaps which one starts first), minimum and median:
// - the time from the start to the first screen drawn (the sign-in screen painted, not the first
//   empty frame) against the empty window's first paint (goal: at most 1.3 times);
// - the resident memory idle at the sign-in screen against the idle empty window (goal: at most
//   1.8 times), and with 1,000 meetings in the database (goal: at most 80 MB);
// - the resident memory idle in the shell, signed in with a complete profile and the meeting list
//   shown, against the idle empty window (goal: at most 70 MB).
// They start the real program offscreen against a local backend; run under scripts/with-keyring
// so it finds a secret store:
//   scripts/with-keyring build/bench/app/bench_app_start
// MAVUNT_BENCH_PROGRAM names another build of the program to measure (a copy kept before a
// change, say); the default is the one built beside this benchmark.
#include "bench_figures.h"
#include "local_backend.h"

#include "cloud/network_auth.h"
#include "core/app_paths.h"
#include "db/db_services.h"
#include "db/realm_setup.h"
#include "db/schema/meeting_objects.h"
#include "db/secure_storage.h"
#include "service.grpc.pb.h"

#include <grpcpp/client_context.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>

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
        // The configuration the tests give the program: every server is the local backend.
        QFile env(assets + QStringLiteral("/release.env"));
        if (backend && env.open(QIODevice::WriteOnly))
            env.write(backend->releaseEnv().toUtf8());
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

QString programPath() {
    const QString chosen = qEnvironmentVariable("MAVUNT_BENCH_PROGRAM");
    return chosen.isEmpty() ? QStringLiteral(MAVUNT_BINARY_DIR "/bin/mavunt") : chosen;
}

constexpr QByteArrayView kProgramDrawn{"First screen drawn: login"};
constexpr QByteArrayView kShellDrawn{"First screen drawn: main"};
constexpr QByteArrayView kEmptyDrawn{"drawn"};

struct Figures {
    double min = 0;
    double median = 0;
};

Figures figuresOf(const std::vector<double>& values) {
    return {bench::minimum(values), bench::median(values)};
}

// Starts the process and waits until its output carries the marker; the milliseconds it took,
// or a negative number when it never came.
double startUntil(QProcess& process, const QString& program, QByteArrayView marker) {
    QElapsedTimer clock;
    clock.start();
    process.start(program);
    QByteArray output;
    while (clock.elapsed() < 60000) {
        if (!process.waitForReadyRead(50)) {
            if (process.state() == QProcess::NotRunning)
                return -1;
            continue;
        }
        output += process.readAll();
        if (output.contains(marker))
            return double(clock.nsecsElapsed()) / 1e6;
    }
    return -1;
}

void finish(QProcess& process) {
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// One start to the first screen drawn; the process quits right after it.
double timeToFirstScreen(const QString& program, QByteArrayView marker, const QString& dataDir) {
    QProcess process;
    QProcessEnvironment environment = programEnvironment(dataDir);
    environment.insert(QStringLiteral("MAVUNT_QUIT_AFTER_FIRST_SCREEN"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const double ms = startUntil(process, program, marker);
    finish(process);
    return ms;
}

// What /proc says of a running process: resident and proportional memory in MB, shared libraries
// mapped.
struct Footprint {
    double residentMb = 0;
    double proportionalMb = 0;
    int libraries = 0;
};

Footprint footprintOf(qint64 pid) {
    Footprint footprint;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                footprint.residentMb = line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
        }
    }
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            if (line.startsWith("Pss:"))
                footprint.proportionalMb =
                    line.mid(4).trimmed().split(' ').front().toDouble() / 1024.0;
        }
    }
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (maps.open(QIODevice::ReadOnly)) {
        QSet<QByteArray> libraries;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const qsizetype slash = line.indexOf('/');
            if (slash >= 0 && line.contains(".so"))
                libraries.insert(line.mid(slash));
        }
        footprint.libraries = int(libraries.size());
    }
    return footprint;
}

// One start left idle for 3 s after its first screen is drawn; its footprint then.
std::optional<Footprint> idleFootprint(const QString& program, QByteArrayView marker,
                                       const QString& dataDir) {
    QProcess process;
    process.setProcessEnvironment(programEnvironment(dataDir));
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (startUntil(process, program, marker) < 0) {
        process.kill();
        finish(process);
        return std::nullopt;
    }
    // Idle: the start's own work has settled.
    QThread::msleep(3000);
    const Footprint footprint = footprintOf(process.processId());
    process.terminate();
    finish(process);
    return footprint;
}

void BM_StartToFirstScreenDrawn(benchmark::State& state) {
    if (!fixture().backend) {
        state.SkipWithError("no backend");
        return;
    }
    const QString program = programPath();
    const QString empty = QStringLiteral(MAVUNT_EMPTY_WINDOW);
    const QString data = fixture().dir.filePath(QStringLiteral("start-data"));
    // A first run makes the device key and the database, as after an installation; one of each
    // warms the file cache.
    if (timeToFirstScreen(program, kProgramDrawn, data) < 0) {
        state.SkipWithError("the program did not draw its sign-in screen");
        return;
    }
    timeToFirstScreen(empty, kEmptyDrawn, data);
    std::vector<double> programTimes;
    std::vector<double> emptyTimes;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            const bool programFirst = i % 2 == 1;
            if (programFirst)
                programTimes.push_back(timeToFirstScreen(program, kProgramDrawn, data));
            emptyTimes.push_back(timeToFirstScreen(empty, kEmptyDrawn, data));
            if (!programFirst)
                programTimes.push_back(timeToFirstScreen(program, kProgramDrawn, data));
        }
    }
    const Figures programFigures = figuresOf(programTimes);
    const Figures emptyFigures = figuresOf(emptyTimes);
    state.counters["program_min_ms"] = programFigures.min;
    state.counters["program_median_ms"] = programFigures.median;
    state.counters["empty_window_min_ms"] = emptyFigures.min;
    state.counters["empty_window_median_ms"] = emptyFigures.median;
    state.counters["ratio_min"] = programFigures.min / emptyFigures.min;
    state.counters["ratio_median"] = programFigures.median / emptyFigures.median;
}
BENCHMARK(BM_StartToFirstScreenDrawn)->Iterations(1)->Unit(benchmark::kMillisecond);

// Rounds of the program idle at the screen the marker names against the idle empty window, each
// round swapping which starts first; their figures go to the state's counters. False when a start
// did not draw its first screen (the state says so).
bool measureIdleAgainstEmptyWindow(benchmark::State& state, QByteArrayView marker,
                                   const QString& dataDir, int rounds) {
    const QString program = programPath();
    const QString empty = QStringLiteral(MAVUNT_EMPTY_WINDOW);
    std::vector<double> programRss, emptyRss, programPss, emptyPss;
    int programLibraries = 0;
    int emptyLibraries = 0;
    for (int i = 0; i < rounds; ++i) {
        const bool programFirst = i % 2 == 1;
        std::optional<Footprint> mine;
        if (programFirst)
            mine = idleFootprint(program, marker, dataDir);
        const std::optional<Footprint> baseline = idleFootprint(empty, kEmptyDrawn, dataDir);
        if (!programFirst)
            mine = idleFootprint(program, marker, dataDir);
        if (!mine || !baseline) {
            state.SkipWithError("a start did not draw its first screen");
            return false;
        }
        programRss.push_back(mine->residentMb);
        programPss.push_back(mine->proportionalMb);
        emptyRss.push_back(baseline->residentMb);
        emptyPss.push_back(baseline->proportionalMb);
        programLibraries = mine->libraries;
        emptyLibraries = baseline->libraries;
    }
    const Figures rss = figuresOf(programRss);
    const Figures baseRss = figuresOf(emptyRss);
    const Figures pss = figuresOf(programPss);
    const Figures basePss = figuresOf(emptyPss);
    state.counters["program_rss_min_MB"] = rss.min;
    state.counters["program_rss_median_MB"] = rss.median;
    state.counters["empty_rss_min_MB"] = baseRss.min;
    state.counters["empty_rss_median_MB"] = baseRss.median;
    state.counters["rss_ratio_median"] = rss.median / baseRss.median;
    state.counters["program_pss_min_MB"] = pss.min;
    state.counters["program_pss_median_MB"] = pss.median;
    state.counters["empty_pss_median_MB"] = basePss.median;
    state.counters["program_libraries"] = programLibraries;
    state.counters["empty_libraries"] = emptyLibraries;
    return true;
}

// Idle at the sign-in screen (signed out, empty database) against the idle empty window.
void BM_IdleMemorySignedOut(benchmark::State& state) {
    if (!fixture().backend) {
        state.SkipWithError("no backend");
        return;
    }
    const QString data = fixture().dir.filePath(QStringLiteral("idle-data"));
    for (auto _ : state) {
        if (!measureIdleAgainstEmptyWindow(state, kProgramDrawn, data, 3))
            return;
    }
}
BENCHMARK(BM_IdleMemorySignedOut)->Iterations(1)->Unit(benchmark::kMillisecond);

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
        qputenv("MAVUNT_DATA_DIR", data.toLocal8Bit());
        db::DbServices services;
        if (!QCoro::waitFor(db::realmSetup(services))) {
            state.SkipWithError("database did not open (run under scripts/with-keyring)");
            return;
        }
        const core::Status filled = services.realm->transaction([](db::WriteTxn& txn) {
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
        services.realm->close();
        qunsetenv("MAVUNT_DATA_DIR");
    }
    double residentMb = 0;
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(programEnvironment(data));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(programPath());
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

// A user of the backend with a complete profile (name and handle), as the profile set-up leaves
// it, whose session the program finds in the keyring as after a sign-in; the session is removed
// when this goes, so that the other starts stay signed out. Empty error when it is in place.
class SignedInUser {
public:
    SignedInUser(testing::LocalBackend& backend, const QString& uid) {
        const QString email = uid + QStringLiteral("@example.com");
        const core::Result<QString> idToken = backend.control().mintIdToken(uid, email);
        if (!idToken) {
            m_error = QStringLiteral("no ID token: ") + idToken.error().toString();
            return;
        }
        const std::unique_ptr<ApiService::Stub> api = ApiService::NewStub(backend.channel());
        const auto call = [&](auto method, const auto& request, auto& response) {
            grpc::ClientContext context;
            context.AddMetadata("authorization", ("Bearer " + *idToken).toStdString());
            context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
            return ((*api).*method)(&context, request, &response).ok() && response.success();
        };
        UpsertProfileRequest profile;
        profile.mutable_defaultprofile()->set_givenname("Mina");
        profile.mutable_defaultprofile()->set_familyname("Kim");
        profile.mutable_defaultprofile()->set_companyname("Mavunt");
        UpsertProfileResponse profiled;
        UpdateHandleRequest handle;
        handle.set_handle("bench.user");
        UpdateHandleResponse handled;
        if (!call(&ApiService::Stub::UpsertProfile, profile, profiled) ||
            !call(&ApiService::Stub::UpdateHandle, handle, handled)) {
            m_error = QStringLiteral("the profile was not completed");
            return;
        }
        const core::Result<QString> customToken = backend.control().mintCustomToken(uid, email);
        if (!customToken) {
            m_error = QStringLiteral("no custom token: ") + customToken.error().toString();
            return;
        }
        // The program's own sign-in, which keeps the session in the keyring.
        cloud::NetworkCloudAuth auth(backend.channel(), m_keyring);
        const QString failed = QCoro::waitFor(signIn(auth, *customToken));
        if (!failed.isEmpty())
            m_error = QStringLiteral("the sign-in failed: ") + failed;
    }
    ~SignedInUser() {
        (void)QCoro::waitFor(
            m_keyring->remove(QString::fromLatin1(cloud::NetworkCloudAuth::kSessionKey)));
    }
    SignedInUser(const SignedInUser&) = delete;
    SignedInUser& operator=(const SignedInUser&) = delete;

    const QString& error() const { return m_error; }

private:
    // Empty, or why the sign-in failed.
    static QCoro::Task<QString> signIn(cloud::NetworkCloudAuth& auth, QString customToken) {
        const core::Result<cloud::CloudUser> user =
            co_await auth.signInWithCustomToken(std::move(customToken));
        co_return user ? QString() : user.error().toString();
    }

    std::shared_ptr<db::KeychainSecureStorage> m_keyring =
        std::make_shared<db::KeychainSecureStorage>();
    QString m_error;
};

// Idle in the shell (signed in, the profile complete, the meeting list shown) against the idle
// empty window.
void BM_IdleMemoryInTheShell(benchmark::State& state) {
    if (!fixture().backend) {
        state.SkipWithError("no backend");
        return;
    }
    const QString data = fixture().dir.filePath(QStringLiteral("shell-data"));
    // The data folder's first start (signed out) runs the first-run check, which signs out of
    // whatever session it finds; the sign-in comes after it, as a user's does.
    if (timeToFirstScreen(programPath(), kProgramDrawn, data) < 0) {
        state.SkipWithError("the program did not draw its sign-in screen");
        return;
    }
    const SignedInUser user(*fixture().backend, QStringLiteral("bench-shell-user"));
    if (!user.error().isEmpty()) {
        state.SkipWithError(qPrintable(user.error()));
        return;
    }
    // A first start in the shell stores the user, as the one after a sign-in does.
    if (timeToFirstScreen(programPath(), kShellDrawn, data) < 0) {
        state.SkipWithError("the program did not draw its shell");
        return;
    }
    for (auto _ : state) {
        if (!measureIdleAgainstEmptyWindow(state, kShellDrawn, data, 5))
            return;
    }
}
BENCHMARK(BM_IdleMemoryInTheShell)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
