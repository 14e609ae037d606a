#pragma once

#include "core/task_scope.h"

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
        // A task whose owner went meanwhile has ended too.
        try {
            co_await std::move(inner);
        } catch (const core::OwnerGone&) {
        }
        done = true;
        loop.quit();
    };
    auto runner = run(std::move(task));
    if (!done)
        loop.exec();
}

} // namespace mavunt::testing
