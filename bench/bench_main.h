#pragma once

// The main of a benchmark that needs an event loop but no windows.

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace mavunt::bench {

// Runs the registered benchmarks inside a QCoreApplication.
inline int runCoreBenchmarks(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace mavunt::bench
