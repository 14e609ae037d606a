#pragma once

namespace mavunt::testing {

// How long a test waits for real work (FFmpeg, the local backend, the sound server) before it
// calls the work lost. A loaded two-core machine takes seconds for what a quiet one does at once;
// the waits end as soon as the work is done, so the margin costs a passing test nothing.
inline constexpr int kRealWorkWaitMs = 30000;

// How long a test waits for the local backend's recogniser to hear real speech (a live caption,
// the transcript of a sent recording, a partial transcript, a stream's last results). On two
// cores under a load of two dozen it decodes several times slower than the audio comes and
// queues behind the other tests' streams and jobs: there a sent recording's transcript took up
// to 26 s, against a few seconds on a quiet machine. The bound leaves five times that and more;
// the waits end at the event, so it costs a passing test nothing.
inline constexpr int kRecognitionWaitMs = 150000;

} // namespace mavunt::testing
