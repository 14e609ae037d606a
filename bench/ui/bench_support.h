#pragma once

// What the UI benchmarks share: the statistics of interleaved rounds, a watch on the UI thread's
// longest stall, and the application they run in (offscreen unless QT_QPA_PLATFORM names a
// platform, English texts, the light theme).

#include "bench_figures.h"

#include "l10n/localization.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace mavunt::bench {

template <typename Work> double timedMs(Work&& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}

// Rounds of both sides, the side that goes first alternating, so that a machine getting busier
// or quieter weighs on both alike. Each side returns its time in milliseconds.
template <typename Subject, typename Baseline>
void interleave(int rounds, Subject&& subject, Baseline&& baseline, std::vector<double>& subjectMs,
                std::vector<double>& baselineMs) {
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            subjectMs.push_back(subject());
            baselineMs.push_back(baseline());
        } else {
            baselineMs.push_back(baseline());
            subjectMs.push_back(subject());
        }
    }
}

// The minimum and median of both sides ("<name>_min_ms", "<name>_median_ms") and the ratios of
// the subject's to the baseline's.
inline void reportAgainst(benchmark::State& st, int rounds, const std::string& subject,
                          const std::vector<double>& subjectMs, const std::string& baseline,
                          const std::vector<double>& baselineMs) {
    st.counters["rounds"] = rounds;
    st.counters[subject + "_min_ms"] = minimum(subjectMs);
    st.counters[subject + "_median_ms"] = median(subjectMs);
    st.counters[baseline + "_min_ms"] = minimum(baselineMs);
    st.counters[baseline + "_median_ms"] = median(baselineMs);
    st.counters["ratio_median"] = median(subjectMs) / median(baselineMs);
    st.counters["ratio_min"] = minimum(subjectMs) / minimum(baselineMs);
}

// The longest gap between two turns of a 1 ms timer from start() to stop(): how long the UI
// thread was held at a stretch while the event loop ran.
class StallWatch {
public:
    StallWatch() {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }

    void start() {
        m_last = 0;
        m_longest = 0;
        m_clock.start();
        m_ticker.start();
    }
    double elapsedMs() const { return double(m_clock.nsecsElapsed()) / 1e6; }
    // The longest stall in milliseconds.
    double stop() {
        m_ticker.stop();
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs the registered benchmarks; `prepare` runs once the application exists, before them.
inline int runUiBenchmarks(int argc, char** argv, const std::function<void()>& prepare = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    l10n::Localization texts;
    texts.setAppLocale(QLocale(QStringLiteral("en")));
    ui::Theme theme;
    theme.apply(ui::Brightness::light);
    if (prepare)
        prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace mavunt::bench
