#pragma once

// What the UI benchmarks share: the statistics of interleaved rounds, a watch on the UI thread's
// longest stall, and the application they run in (offscreen unless QT_QPA_PLATFORM names a
// platform, English texts, the light theme).

#include "bench_rounds.h"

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
