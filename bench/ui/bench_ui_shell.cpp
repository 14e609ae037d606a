// The desktop shell's repaint against an empty window's, its theme switch against one repaint of
// the same shell, and the resident memory of the idle shell with its panels. Run offscreen:
// QT_QPA_PLATFORM=offscreen bench_ui_shell.

#include "bench_support.h"

#include "ui/shell/desktop_info_panel.h"
#include "ui/shell/desktop_main_screen.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>
#include <vector>

using namespace mavunt;
using namespace mavunt::ui;
using bench::median;

namespace {

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The meetings tab with a meeting and its info panel, at the desktop size.
struct Shell {
    DesktopShellState state;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    DesktopMainScreen* screen = nullptr;

    Shell() {
        models::JMeeting::Fields m;
        m.id = QStringLiteral("m-1");
        m.title = QStringLiteral("주간 제품 회의");
        state.meetings.set({models::JMeeting(m)});
        models::JUser::Fields u;
        u.id = QStringLiteral("user-1");
        state.uid.set(u.id);
        state.me.set(models::JUser(u));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new DesktopMainScreen(state.context(), window.get());
        layout->addWidget(screen);
        window->show();
        QElapsedTimer wait;
        wait.start();
        while (!screen->isReady() && wait.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        state.currentMeeting.set(state.meetings.get().first());
        QCoreApplication::processEvents();
    }

    void paint(QImage& target) {
        QPainter painter(&target);
        window->render(&painter);
    }
};

Shell& shell() {
    static Shell* s = new Shell;
    return *s;
}

// One repaint of the shell against one of an empty window of the same size, shown the same way;
// rounds of 20 paints each, interleaved, the first side alternating.
void BM_RepaintShell(benchmark::State& st) {
    constexpr int kRounds = 15;
    constexpr int kPaintsPerRound = 20;
    Shell& s = shell();
    QWidget empty;
    empty.resize(s.window->size());
    empty.show();
    QCoreApplication::processEvents();
    QImage target(s.window->size(), QImage::Format_ARGB32_Premultiplied);
    const auto timed = [&](QWidget& window) {
        return bench::timedMs([&] {
                   for (int n = 0; n < kPaintsPerRound; ++n) {
                       QPainter painter(&target);
                       window.render(&painter);
                       painter.end();
                       benchmark::DoNotOptimize(target.constBits());
                   }
               }) /
               kPaintsPerRound;
    };
    std::vector<double> shellMs;
    std::vector<double> emptyMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return timed(*s.window); }, [&] { return timed(empty); }, shellMs,
            emptyMs);
        st.SetIterationTime(median(shellMs) / 1000);
    }
    bench::reportAgainst(st, kRounds, "shell", shellMs, "empty", emptyMs);
}
BENCHMARK(BM_RepaintShell)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Installing the other theme (palette, style sheet, re-polish of every widget) and the repaint
// that shows it, against one repaint of the same shell; rounds interleaved, the first side
// alternating.
void BM_SwitchThemeAndRepaint(benchmark::State& st) {
    constexpr int kRounds = 20;
    Shell& s = shell();
    QImage target(s.window->size(), QImage::Format_ARGB32_Premultiplied);
    bool dark = false;
    Theme theme;
    std::vector<double> switched;
    std::vector<double> repainted;
    for (auto _ : st) {
        bench::interleave(
            kRounds,
            [&] {
                return bench::timedMs([&] {
                    dark = !dark;
                    theme.apply(dark ? Brightness::dark : Brightness::light);
                    QCoreApplication::processEvents();
                    s.paint(target);
                    benchmark::DoNotOptimize(target.constBits());
                });
            },
            [&] {
                return bench::timedMs([&] {
                    QCoreApplication::processEvents();
                    s.paint(target);
                    benchmark::DoNotOptimize(target.constBits());
                });
            },
            switched, repainted);
        st.SetIterationTime(median(switched) / 1000);
    }
    theme.apply(Brightness::light);
    bench::reportAgainst(st, kRounds, "switch", switched, "repaint", repainted);
    bench::printAgainst("theme switch and repaint of the shell", switched,
                        "one repaint of the same shell", repainted, "none set (for the record)");
}
BENCHMARK(BM_SwitchThemeAndRepaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The process's resident memory before the shell was built: the application, its theme and
// texts, nothing shown. Set once by main.
double g_residentBeforeShellMb = 0;

// The whole process with the shell and its panels shown, idle, against the same process before
// the shell was built (the application alone).
void BM_IdleShellResidentMemory(benchmark::State& st) {
    shell();
    QCoreApplication::processEvents();
    for (auto _ : st)
        benchmark::DoNotOptimize(residentMegabytes());
    const double rss = residentMegabytes();
    st.counters["rss_MB"] = rss;
    st.counters["before_shell_rss_MB"] = g_residentBeforeShellMb;
    st.counters["ratio"] = rss / g_residentBeforeShellMb;
    std::printf("idle shell: %.1f MB resident; the application before the shell %.1f MB; ratio "
                "%.2fx; goal none set (for the record)\n",
                rss, g_residentBeforeShellMb, rss / g_residentBeforeShellMb);
}
BENCHMARK(BM_IdleShellResidentMemory)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return bench::runUiBenchmarks(argc, argv,
                                  [] { g_residentBeforeShellMb = residentMegabytes(); });
}
