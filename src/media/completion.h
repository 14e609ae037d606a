#pragma once

#include "core/awaiting.h"

namespace mavunt::media {

// One result handed from an event (a process ending, an upload finishing, its owner going away)
// to the coroutines that wait for it: the awaiter kit's completion.
template <typename T> using Completion = core::Completion<T>;

} // namespace mavunt::media
