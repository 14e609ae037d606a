// The storage screen over 300 meeting folders holding 10,000 files: the time until its list is
// shown against a bare QDirIterator size walk of the same tree, in interleaved rounds, and the
// longest stall of the UI thread while the screen scans against that of an idle event loop for as
// long (a loaded machine alone stalls it). Run offscreen:
// QT_QPA_PLATFORM=offscreen bench_storage_screen.

#include "l10n/localization.h"
#include "state/storage_files.h"
#include "ui/settings/storage_screens.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace mavunt;
using namespace mavunt::ui;

namespace {

constexpr int kMeetings = 300;
constexpr int kFiles = 10000;

struct Tree {
    QTemporaryDir dir;
    QList<models::JMeeting> meetings;

    Tree() {
        for (int m = 0; m < kMeetings; ++m) {
            models::JMeeting::Fields f;
            f.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            f.title = QStringLiteral("Meeting %1").arg(m);
            meetings.append(models::JMeeting(f));
            QDir().mkpath(dir.path() + QStringLiteral("/audio/") + f.id);
        }
        for (int n = 0; n < kFiles; ++n) {
            const QString folder = meetings[n % kMeetings].id();
            QFile file(dir.path() + QStringLiteral("/audio/") + folder +
                       QStringLiteral("/msg-%1.%2").arg(n / 2).arg(n % 2 ? "ogg" : "pcm"));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(64 + n % 512, 'x'));
        }
    }
};

Tree& tree() {
    static Tree* t = new Tree;
    return *t;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

double bareWalkMs() {
    QElapsedTimer clock;
    clock.start();
    qint64 total = 0;
    QDirIterator it(tree().dir.path() + QStringLiteral("/audio"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    benchmark::DoNotOptimize(total);
    return double(clock.nsecsElapsed()) / 1e6;
}

// The screen's own walk of the tree, alone.
double scanMs() {
    QElapsedTimer clock;
    clock.start();
    const state::StorageScan scanned = state::storage::scan(tree().dir.path());
    benchmark::DoNotOptimize(scanned.totalAudioSize);
    return double(clock.nsecsElapsed()) / 1e6;
}

// The longest gap between two turns of a 1 ms timer while the event loop has nothing else to do
// for that long: what the machine alone does to the UI thread, the baseline of the stalls.
double idleStallMs(double forMs) {
    QElapsedTimer gap;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    QElapsedTimer clock;
    clock.start();
    gap.start();
    ticker.start();
    while (double(clock.nsecsElapsed()) / 1e6 < forMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return longest;
}

// Shows the screen and runs the event loop until its rows are there; the longest gap between
// two turns of a 1 ms timer is the UI thread's longest stall.
double screenMs(double* longestStallMs) {
    state::StorageService::Dependencies deps;
    deps.documentsDir = tree().dir.path();
    const QList<models::JMeeting> meetings = tree().meetings;
    deps.listedMeetings = [meetings] { return meetings; };
    SettingsServices services;
    services.storage = std::make_shared<state::StorageService>(std::move(deps));
    services.meetingTitle = [](const models::JMeeting& m) { return m.title(); };

    QElapsedTimer gap;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    QElapsedTimer clock;
    clock.start();
    gap.start();
    ticker.start();
    auto screen = std::make_unique<StorageManagementScreen>(services);
    screen->resize(480, 900);
    screen->show();
    while (screen->shownMeetingIds().size() < kMeetings && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    ticker.stop();
    *longestStallMs = longest;
    return ms;
}

void BM_StorageScreenAgainstBareWalk(benchmark::State& st) {
    constexpr int kRounds = 7;
    tree();
    std::vector<double> screen;
    std::vector<double> bare;
    std::vector<double> stalls;
    std::vector<double> scans;
    std::vector<double> idleStalls;
    // The process's first screen loads fonts, icons and the style sheet once; that start-up is no
    // part of a scan, so a screen is shown and dropped before the rounds.
    double warmUpStall = 0;
    screenMs(&warmUpStall);
    for (auto _ : st) {
        for (int round = 0; round < kRounds; ++round) {
            double stall = 0;
            scans.push_back(scanMs());
            if (round % 2 == 0) {
                screen.push_back(screenMs(&stall));
                bare.push_back(bareWalkMs());
            } else {
                bare.push_back(bareWalkMs());
                screen.push_back(screenMs(&stall));
            }
            stalls.push_back(stall);
            idleStalls.push_back(idleStallMs(screen.back()));
        }
        st.SetIterationTime(median(screen) / 1000);
    }
    st.counters["rounds"] = kRounds;
    st.counters["screen_min_ms"] = minimum(screen);
    st.counters["screen_median_ms"] = median(screen);
    st.counters["bare_min_ms"] = minimum(bare);
    st.counters["bare_median_ms"] = median(bare);
    st.counters["ratio_median"] = median(screen) / median(bare);
    st.counters["ratio_min"] = minimum(screen) / minimum(bare);
    st.counters["scan_median_ms"] = median(scans);
    st.counters["stall_max_ms"] = *std::max_element(stalls.begin(), stalls.end());
    st.counters["stall_median_ms"] = median(stalls);
    st.counters["idle_stall_max_ms"] = *std::max_element(idleStalls.begin(), idleStalls.end());
    st.counters["idle_stall_median_ms"] = median(idleStalls);
}
BENCHMARK(BM_StorageScreenAgainstBareWalk)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    l10n::Localization::instance().setAppLocale(QLocale(QStringLiteral("en")));
    Theme::instance().apply(Brightness::light);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
