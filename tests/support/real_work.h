#pragma once

namespace mavunt::testing {

// How long a test waits for real work (FFmpeg, the local backend, the sound server) before it
// calls the work lost. A loaded two-core machine takes seconds for what a quiet one does at once;
// the waits end as soon as the work is done, so the margin costs a passing test nothing.
inline constexpr int kRealWorkWaitMs = 30000;

} // namespace mavunt::testing
