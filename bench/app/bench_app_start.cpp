// The started program against an empty Qt Widgets window, both measured in the same run in
// interleaved rounds (each round swaps which one starts first), minimum and median:
// - the time from the start to the first screen drawn (the sign-in screen painted, not the first
//   empty frame) against the empty window's first paint, 10 rounds (goal: at most 2.5 times);
//   with what the dynamic loader did (LD_DEBUG=statistics) and the time before main;
// - the resident memory idle at the sign-in screen, signed out (goal: at most 55 MB), against the
//   idle empty window, with the shared libraries each maps;
// - the resident memory with 1,000 meetings: signed in, the meeting list built and shown and
//   scrolled once, idle again (goal: at most 80 MB);
// - the resident memory idle in the shell, signed in with a complete profile and the meeting list
//   shown, against the idle empty window (goal: at most 70 MB).
// They start the real program offscreen against a local backend (the list that is scrolled on a
// virtual display of its own, where a mouse wheel can reach it); run under scripts/with-keyring
// so it finds a secret store:
//   scripts/with-keyring build/bench/app/bench_app_start
// MAVUNT_BENCH_PROGRAM names another build of the program to measure; the default is the one
// built beside this benchmark. MAVUNT_BENCH_BEFORE_PROGRAM names a build kept from before a
// change (a copy of bin/mavunt of main, say): the start and the idle memory then measure it too,
// in the same rounds, the side that goes first rotating among the three.
#include "bench_figures.h"
#include "desktop_session.h"
#include "local_backend.h"

#include "cloud/network_auth.h"
#include "core/app_paths.h"
#include "db/secure_storage.h"
#include "service.grpc.pb.h"

#include <grpcpp/client_context.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>

using namespace mavunt;

namespace {

constexpr int kRounds = 10;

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

// The build from before a change, measured beside this one; empty when none is named.
QString beforeProgramPath() {
    return qEnvironmentVariable("MAVUNT_BENCH_BEFORE_PROGRAM");
}

constexpr QByteArrayView kProgramDrawn{"First screen drawn: login"};
constexpr QByteArrayView kShellDrawn{"First screen drawn: main"};
constexpr QByteArrayView kEmptyDrawn{"drawn"};

// Starts the process and waits until its output carries the marker; the milliseconds it took,
// or a negative number when it never came. `output` gets what the process wrote until then.
double startUntil(QProcess& process, const QString& program, QByteArrayView marker,
                  QByteArray* output = nullptr) {
    QElapsedTimer clock;
    clock.start();
    process.start(program);
    QByteArray written;
    const auto done = [&](double ms) {
        if (output)
            *output = written;
        return ms;
    };
    while (clock.elapsed() < 60000) {
        if (!process.waitForReadyRead(50)) {
            if (process.state() == QProcess::NotRunning)
                return done(-1);
            continue;
        }
        written += process.readAll();
        if (written.contains(marker))
            return done(double(clock.nsecsElapsed()) / 1e6);
    }
    return done(-1);
}

void finish(QProcess& process) {
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// One start to the first screen drawn; the process quits right after it. `extra` joins its
// environment; `output` gets what it wrote until the screen was drawn.
double timeToFirstScreen(const QString& program, QByteArrayView marker, const QString& dataDir,
                         const QProcessEnvironment& extra = {}, QByteArray* output = nullptr) {
    QProcess process;
    QProcessEnvironment environment = programEnvironment(dataDir);
    environment.insert(QStringLiteral("MAVUNT_QUIT_AFTER_FIRST_SCREEN"), QStringLiteral("1"));
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const double ms = startUntil(process, program, marker, output);
    finish(process);
    return ms;
}

// The figure a start's log gives after the text, as in "main reached 40 ms after ..."; negative
// when the log does not say.
double loggedNumber(const QByteArray& output, const QString& pattern) {
    const QRegularExpressionMatch match =
        QRegularExpression(pattern).match(QString::fromLocal8Bit(output));
    return match.hasMatch() ? match.captured(1).remove(QLatin1Char(',')).toDouble() : -1;
}

// A program measured in the rounds of a benchmark.
struct Side {
    QString name;
    QString path;
    QByteArrayView marker;
    std::vector<double> values;
    std::vector<double> beforeMain;
    std::vector<double> proportional;
    int libraries = 0;
};

// The sides of a comparison: this build, the one before it when named, the empty window.
std::vector<Side> sidesOf(QByteArrayView programMarker) {
    std::vector<Side> sides;
    sides.push_back({QStringLiteral("program"), programPath(), programMarker, {}, {}, {}, 0});
    if (!beforeProgramPath().isEmpty())
        sides.push_back(
            {QStringLiteral("before"), beforeProgramPath(), programMarker, {}, {}, {}, 0});
    sides.push_back({QStringLiteral("empty_window"),
                     QStringLiteral(MAVUNT_EMPTY_WINDOW),
                     kEmptyDrawn,
                     {},
                     {},
                     {},
                     0});
    return sides;
}

// Runs `measure` on each side in each round, the side that goes first rotating round by round.
template <typename Measure> bool inRounds(std::vector<Side>& sides, int rounds, Measure&& measure) {
    for (int round = 0; round < rounds; ++round) {
        for (size_t n = 0; n < sides.size(); ++n) {
            if (!measure(sides[(size_t(round) + n) % sides.size()]))
                return false;
        }
    }
    return true;
}

// What the dynamic loader did to start the program: its own time and the relocations
// (LD_DEBUG=statistics), printed once for the reader.
void printLoaderStatistics(const Side& side, const QString& dataDir) {
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("statistics"));
    QByteArray output;
    if (timeToFirstScreen(side.path, side.marker, dataDir, extra, &output) < 0)
        return;
    const double cycles =
        loggedNumber(output, QStringLiteral("total startup time in dynamic loader: ([0-9,]+)"));
    const double relocations =
        loggedNumber(output, QStringLiteral("number of relocations: ([0-9,]+)"));
    const double relative =
        loggedNumber(output, QStringLiteral("number of relative relocations: ([0-9,]+)"));
    std::printf("%s: the dynamic loader took %.1f M cycles at the start; %.0f relocations, "
                "%.0f relative ones\n",
                qPrintable(side.name), cycles / 1e6, relocations, relative);
    std::fflush(stdout);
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
    const QString data = fixture().dir.filePath(QStringLiteral("start-data"));
    std::vector<Side> sides = sidesOf(kProgramDrawn);
    // A first run makes the device key and the database, as after an installation; one of each
    // warms the file cache.
    for (const Side& side : sides) {
        if (timeToFirstScreen(side.path, side.marker, data) < 0) {
            state.SkipWithError(qPrintable(side.name + QStringLiteral(" drew no first screen")));
            return;
        }
    }
    for (const Side& side : sides) {
        if (side.marker != kEmptyDrawn)
            printLoaderStatistics(side, data);
    }
    for (auto _ : state) {
        const bool done = inRounds(sides, kRounds, [&](Side& side) {
            QByteArray output;
            const double ms = timeToFirstScreen(side.path, side.marker, data, {}, &output);
            side.values.push_back(ms);
            // The program's own measure of the time before main, at the clock tick's precision.
            const double beforeMain =
                loggedNumber(output, QStringLiteral("main reached ([0-9]+) ms after"));
            if (beforeMain >= 0)
                side.beforeMain.push_back(beforeMain);
            return ms >= 0;
        });
        if (!done) {
            state.SkipWithError("a start did not draw its first screen");
            return;
        }
    }
    const std::vector<double>& empty = sides.back().values;
    state.counters["rounds"] = kRounds;
    for (const Side& side : sides) {
        const std::string name = side.name.toStdString();
        state.counters[name + "_min_ms"] = bench::minimum(side.values);
        state.counters[name + "_median_ms"] = bench::median(side.values);
        if (&side == &sides.back())
            continue;
        state.counters[name + "_ratio_median"] = bench::median(side.values) / bench::median(empty);
        state.counters[name + "_ratio_min"] = bench::minimum(side.values) / bench::minimum(empty);
        std::printf("start to the first screen drawn, %s: median %.1f ms (min %.1f); the empty "
                    "window's first paint median %.1f ms (min %.1f); ratio median %.2fx, min "
                    "%.2fx; goal <= 2.50x; before main (the program's log) median %.0f ms\n",
                    name.c_str(), bench::median(side.values), bench::minimum(side.values),
                    bench::median(empty), bench::minimum(empty),
                    bench::median(side.values) / bench::median(empty),
                    bench::minimum(side.values) / bench::minimum(empty),
                    bench::median(side.beforeMain));
    }
    std::fflush(stdout);
}
BENCHMARK(BM_StartToFirstScreenDrawn)->Iterations(1)->Unit(benchmark::kMillisecond);

// Rounds of the program idle at the screen the marker names against the idle empty window (and
// the build from before, when named), the side that goes first rotating; their figures go to the
// state's counters and one line for the reader. False when a start did not draw its first screen
// (the state says so).
bool measureIdleAgainstEmptyWindow(benchmark::State& state, QByteArrayView marker,
                                   const QString& dataDir, int rounds, const char* what,
                                   const char* goal) {
    std::vector<Side> sides = sidesOf(marker);
    const bool done = inRounds(sides, rounds, [&](Side& side) {
        const std::optional<Footprint> footprint = idleFootprint(side.path, side.marker, dataDir);
        if (!footprint)
            return false;
        side.values.push_back(footprint->residentMb);
        side.proportional.push_back(footprint->proportionalMb);
        side.libraries = footprint->libraries;
        return true;
    });
    if (!done) {
        state.SkipWithError("a start did not draw its first screen");
        return false;
    }
    const Side& empty = sides.back();
    for (const Side& side : sides) {
        const std::string name = side.name.toStdString();
        state.counters[name + "_rss_min_MB"] = bench::minimum(side.values);
        state.counters[name + "_rss_median_MB"] = bench::median(side.values);
        state.counters[name + "_pss_median_MB"] = bench::median(side.proportional);
        state.counters[name + "_libraries"] = side.libraries;
        if (&side == &empty)
            continue;
        state.counters[name + "_rss_ratio_median"] =
            bench::median(side.values) / bench::median(empty.values);
        std::printf("%s, %s: resident median %.1f MB (min %.1f), proportional %.1f MB, %d shared "
                    "libraries; the empty window %.1f MB (min %.1f), %d libraries; ratio median "
                    "%.2fx; goal %s\n",
                    what, name.c_str(), bench::median(side.values), bench::minimum(side.values),
                    bench::median(side.proportional), side.libraries, bench::median(empty.values),
                    bench::minimum(empty.values), empty.libraries,
                    bench::median(side.values) / bench::median(empty.values), goal);
    }
    std::fflush(stdout);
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
        if (!measureIdleAgainstEmptyWindow(state, kProgramDrawn, data, 5, "idle signed out",
                                           "<= 55 MB"))
            return;
    }
}
BENCHMARK(BM_IdleMemorySignedOut)->Iterations(1)->Unit(benchmark::kMillisecond);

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
        // A handle is one user's: each user of the benchmarks has its own (4 to 15 characters).
        handle.set_handle(QString(uid).replace(QLatin1Char('-'), QLatin1Char('.')).toStdString());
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
    const SignedInUser user(*fixture().backend, QStringLiteral("bench-shell"));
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
        if (!measureIdleAgainstEmptyWindow(state, kShellDrawn, data, 5, "idle in the shell",
                                           "<= 70 MB"))
            return;
    }
}
BENCHMARK(BM_IdleMemoryInTheShell)->Iterations(1)->Unit(benchmark::kMillisecond);

// The widget map the program writes when asked (app/widget_map.h): the meeting titles shown
// (rows of their own or rows a view paints), the window that shows them and where the first is.
struct ListOnScreen {
    QString window;
    QRect firstTitle;
    QStringList titles;
};

ListOnScreen readWidgetMap(const QString& path, const QString& titlePrefix) {
    ListOnScreen shown;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return shown;
    const QJsonArray windows =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("windows")).toArray();
    for (const QJsonValue& window : windows) {
        const QString id =
            QString::number(quint64(window.toObject().value(QStringLiteral("id")).toDouble()));
        const auto add = [&](const QJsonObject& shownEntry) {
            const QString text = shownEntry.value(QStringLiteral("text")).toString();
            if (!text.startsWith(titlePrefix))
                return;
            if (shown.titles.isEmpty()) {
                shown.window = id;
                shown.firstTitle = testing::rectOf(shownEntry);
            }
            shown.titles.append(text);
        };
        for (const QJsonValue& entry :
             window.toObject().value(QStringLiteral("widgets")).toArray()) {
            add(entry.toObject());
            for (const QJsonValue& item : entry.toObject().value(QStringLiteral("items")).toArray())
                add(item.toObject());
        }
    }
    return shown;
}

// Waits until `ready` holds of the widget map; the last map read.
template <typename Ready>
ListOnScreen waitForWidgetMap(const QString& path, const QString& titlePrefix, Ready&& ready) {
    QElapsedTimer clock;
    clock.start();
    ListOnScreen shown = readWidgetMap(path, titlePrefix);
    while (!ready(shown) && clock.elapsed() < 60000) {
        QThread::msleep(100);
        shown = readWidgetMap(path, titlePrefix);
    }
    return shown;
}

// The resident memory with 1,000 meetings: the user signed in, the meeting list built from them
// and shown, scrolled once with the mouse wheel, then left idle. The program runs on a virtual
// display of its own (a wheel cannot reach an offscreen window), so its figure includes the
// display connection an offscreen start does not have.
void BM_MemoryWith1000MeetingsListScrolled(benchmark::State& state) {
    if (!fixture().backend) {
        state.SkipWithError("no backend");
        return;
    }
    testing::LocalBackend& backend = *fixture().backend;
    const QString uid = QStringLiteral("bench-list-user");
    const QString data = fixture().dir.filePath(QStringLiteral("list-data"));
    // The data folder's first start (signed out) runs the first-run check, which signs out of
    // whatever session it finds; the sign-in comes after it, as a user's does.
    if (timeToFirstScreen(programPath(), kProgramDrawn, data) < 0) {
        state.SkipWithError("the program did not draw its sign-in screen");
        return;
    }
    // The meetings, on the server, as the user's own (the list is the server's answer).
    const QString titlePrefix = QStringLiteral("Weekly sync ");
    const core::Instant first = core::Instant::fromMicros(1700000000000000);
    for (int m = 0; m < 1000; ++m) {
        const core::Instant at = core::Instant::fromMicros(first.micros() + qint64(m) * 3600000000);
        const core::Result<qint64> written = backend.control().writeDocument(
            QStringLiteral("meeting/bench-list-%1").arg(m), cloud::WriteMode::Set,
            {{QStringLiteral("hostUserId"), uid},
             {QStringLiteral("participantIds"), QStringList{uid}},
             {QStringLiteral("status"), QStringLiteral("EMS_ENDED")},
             {QStringLiteral("title"), titlePrefix + QString::number(m)},
             {QStringLiteral("createdAt"), at},
             {QStringLiteral("updatedAt"), at},
             {QStringLiteral("startAt"), at}});
        if (!written) {
            state.SkipWithError(qPrintable(written.error().toString()));
            return;
        }
    }
    const SignedInUser user(backend, uid);
    if (!user.error().isEmpty()) {
        state.SkipWithError(qPrintable(user.error()));
        return;
    }
    testing::VirtualDisplay display;
    if (const QString failed = display.start(); !failed.isEmpty()) {
        state.SkipWithError(qPrintable(failed));
        return;
    }
    const QString map = fixture().dir.filePath(QStringLiteral("list-widgets.json"));
    double residentMb = 0;
    double proportionalMb = 0;
    int shownBefore = 0;
    bool scrolled = false;
    for (auto _ : state) {
        QProcess process;
        QProcessEnvironment environment = programEnvironment(data);
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("MAVUNT_WIDGET_MAP"), map);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        testing::endWithTest(process);
        if (startUntil(process, programPath(), kShellDrawn) < 0) {
            state.SkipWithError("the program did not draw its shell");
            process.kill();
            finish(process);
            return;
        }
        // The list built and shown: rows with the meetings' titles on screen.
        const ListOnScreen shown = waitForWidgetMap(
            map, titlePrefix, [](const ListOnScreen& s) { return !s.titles.isEmpty(); });
        shownBefore = int(shown.titles.size());
        if (shown.titles.isEmpty()) {
            state.SkipWithError("the meeting list did not show the meetings");
            process.kill();
            finish(process);
            return;
        }
        // Once down the list with the wheel, over its first row shown.
        testing::Person person(display.name(), fixture().dir.path());
        person.use(shown.window);
        if (!person.click(shown.firstTitle.center(), 5, 15)) {
            state.SkipWithError(qPrintable(person.error()));
            process.kill();
            finish(process);
            return;
        }
        const ListOnScreen after = waitForWidgetMap(map, titlePrefix, [&](const ListOnScreen& s) {
            return !s.titles.isEmpty() && s.titles.front() != shown.titles.front();
        });
        scrolled = !after.titles.isEmpty() && after.titles.front() != shown.titles.front();
        // Idle: the start's and the scroll's own work has settled.
        QThread::msleep(3000);
        const Footprint footprint = footprintOf(process.processId());
        residentMb = footprint.residentMb;
        proportionalMb = footprint.proportionalMb;
        process.terminate();
        finish(process);
    }
    if (!scrolled) {
        state.SkipWithError("the meeting list did not scroll");
        return;
    }
    state.counters["resident_MB"] = residentMb;
    state.counters["proportional_MB"] = proportionalMb;
    state.counters["titles_shown"] = shownBefore;
    std::printf("1,000 meetings, signed in, the list shown and scrolled once, idle: resident "
                "%.1f MB, proportional %.1f MB; goal <= 80 MB\n",
                residentMb, proportionalMb);
    std::fflush(stdout);
}
BENCHMARK(BM_MemoryWith1000MeetingsListScrolled)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
