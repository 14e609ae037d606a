// The storage screen over 300 meeting folders holding 10,000 files: the time until its list is
// shown against a bare QDirIterator size walk of the same tree, in interleaved rounds, and the
// longest stall of the UI thread while the screen scans. Run offscreen:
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
    for (auto _ : st) {
        for (int round = 0; round < kRounds; ++round) {
            double stall = 0;
            if (round % 2 == 0) {
                screen.push_back(screenMs(&stall));
                bare.push_back(bareWalkMs());
            } else {
                bare.push_back(bareWalkMs());
                screen.push_back(screenMs(&stall));
            }
            stalls.push_back(stall);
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
    st.counters["stall_max_ms"] = *std::max_element(stalls.begin(), stalls.end());
    st.counters["stall_median_ms"] = median(stalls);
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
