#pragma once

#include "core/awaiting.h"

namespace mavunt::cloud {

// One result awaited by any number of coroutines on the UI thread (a shared refresh, a queued
// write): the awaiter kit's completion. Awaited by name
// (`auto waiting = SharedResult<T>::wait(shared); co_await waiting;`).
template <typename T> using SharedResult = core::Completion<T>;

} // namespace mavunt::cloud
