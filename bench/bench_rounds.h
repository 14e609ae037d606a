#pragma once

// Rounds of a benchmark's subject and its baseline, measured in the same run: interleaved, the
// side that goes first alternating, so that a machine getting busier or quieter weighs on both
// alike; reported as the minimum and the median of each side and their ratios.

#include "bench_figures.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace mavunt::bench {

template <typename Work> double timedMs(Work&& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}

// Each side returns its figure of one round (milliseconds, unless the caller says otherwise).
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

// One line for the reader: both sides' median and minimum, the ratios and the goal they are
// held to (e.g. "<= 1.10x").
inline void printAgainst(const char* what, const std::vector<double>& subjectMs,
                         const char* baseline, const std::vector<double>& baselineMs,
                         const char* goal) {
    std::printf("%s: median %.2f ms (min %.2f); %s median %.2f ms (min %.2f); ratio median "
                "%.2fx, min %.2fx; goal %s\n",
                what, median(subjectMs), minimum(subjectMs), baseline, median(baselineMs),
                minimum(baselineMs), median(subjectMs) / median(baselineMs),
                minimum(subjectMs) / minimum(baselineMs), goal);
    std::fflush(stdout);
}

} // namespace mavunt::bench
