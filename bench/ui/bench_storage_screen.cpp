// The storage screen over 300 meeting folders holding 10,000 files: the time until its list is
// shown against a bare QDirIterator size walk of the same tree, in interleaved rounds, and the
// longest stall of the UI thread while the screen scans against that of an idle event loop for as
// long (a loaded machine alone stalls it). Run offscreen:
// QT_QPA_PLATFORM=offscreen bench_storage_screen.

#include "bench_support.h"

#include "state/storage_files.h"
#include "ui/settings/storage_screens.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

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

double bareWalkMs() {
    return bench::timedMs([] {
        qint64 total = 0;
        QDirIterator it(tree().dir.path() + QStringLiteral("/audio"), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            total += it.fileInfo().size();
        }
        benchmark::DoNotOptimize(total);
    });
}

// The screen's own walk of the tree, alone.
double scanMs() {
    return bench::timedMs([] {
        const state::StorageScan scanned = state::storage::scan(tree().dir.path());
        benchmark::DoNotOptimize(scanned.totalAudioSize);
    });
}

// The longest stall of an event loop with nothing else to do for that long: what the machine
// alone does to the UI thread, the baseline of the stalls.
double idleStallMs(double forMs) {
    bench::StallWatch watch;
    watch.start();
    while (watch.elapsedMs() < forMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return watch.stop();
}

// Nothing to recover or clean up; titles as stored.
class Housekeeping : public StorageHousekeeping {
public:
    QCoro::Task<core::Status> recoverIncompleteRecordings() override { co_return core::Status(); }
    QCoro::Task<void> cleanupUploadedFilesForMeeting(QString) override { co_return; }
    QString meetingTitle(const models::JMeeting& meeting) const override { return meeting.title(); }
};

// Shows the screen and runs the event loop until its rows are there, with the UI thread's
// longest stall meanwhile.
double screenMs(double* longestStallMs) {
    state::StorageService::Dependencies deps;
    deps.documentsDir = tree().dir.path();
    const QList<models::JMeeting> meetings = tree().meetings;
    deps.listedMeetings = [meetings] { return meetings; };
    state::StorageService storage(std::move(deps));
    Housekeeping housekeeping;

    bench::StallWatch watch;
    watch.start();
    auto screen = std::make_unique<StorageManagementScreen>(storage, housekeeping);
    screen->resize(480, 900);
    screen->show();
    while (screen->shownMeetingIds().size() < kMeetings && watch.elapsedMs() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    const double ms = watch.elapsedMs();
    *longestStallMs = watch.stop();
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
    const auto shown = [&] {
        double stall = 0;
        const double ms = screenMs(&stall);
        stalls.push_back(stall);
        idleStalls.push_back(idleStallMs(ms));
        return ms;
    };
    for (auto _ : st) {
        for (int round = 0; round < kRounds; ++round)
            scans.push_back(scanMs());
        bench::interleave(kRounds, shown, bareWalkMs, screen, bare);
        st.SetIterationTime(bench::median(screen) / 1000);
    }
    bench::reportAgainst(st, kRounds, "screen", screen, "bare", bare);
    st.counters["scan_median_ms"] = bench::median(scans);
    st.counters["stall_max_ms"] = *std::max_element(stalls.begin(), stalls.end());
    st.counters["stall_median_ms"] = bench::median(stalls);
    st.counters["idle_stall_max_ms"] = *std::max_element(idleStalls.begin(), idleStalls.end());
    st.counters["idle_stall_median_ms"] = bench::median(idleStalls);
}
BENCHMARK(BM_StorageScreenAgainstBareWalk)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runUiBenchmarks(argc, argv);
}
