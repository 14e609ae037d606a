#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <optional>
#include <utility>

namespace mavunt::testing {

// Runs the event loop until the task is done and gives its result. Unlike QCoro::waitFor it
// accepts results without a default constructor (core::Result<T>).
template <typename T> T waitTask(QCoro::Task<T> task) {
    std::optional<T> result;
    QEventLoop loop;
    auto run = [&result, &loop](QCoro::Task<T> inner) -> QCoro::Task<void> {
        result.emplace(co_await std::move(inner));
        loop.quit();
    };
    auto runner = run(std::move(task));
    if (!result)
        loop.exec();
    return std::move(*result);
}

inline void waitTask(QCoro::Task<void> task) {
    bool done = false;
    QEventLoop loop;
    auto run = [&done, &loop](QCoro::Task<void> inner) -> QCoro::Task<void> {
        co_await std::move(inner);
        done = true;
        loop.quit();
    };
    auto runner = run(std::move(task));
    if (!done)
        loop.exec();
}

} // namespace mavunt::testing
