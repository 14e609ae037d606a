#pragma once

#include <QString>

#include <optional>

namespace mavunt::ui {

// What the host's record button shows.
enum class RecordButtonLook {
    hidden,          // not the host: no button at all
    microphone,      // starts a recording
    microphoneInert, // another meeting records: grey icon, taps ignored
    stop,            // this meeting records: red, stops it
    busy,            // a start or stop runs: a spinner, taps ignored
};

// What the recording buttons of the live-transcript bar show.
enum class TranscriptBarLook {
    hidden,          // not the host
    microphone,      // starts a recording
    microphoneInert, // another meeting records
    pauseAndStop,    // this meeting records
    resumeAndStop,   // this meeting's recording is paused
    busy,            // a start or stop runs
};

// The recording service's values and the room's own, as the controls read them.
struct RecordingSituation {
    bool isHost = false;
    // The meeting the service records or holds paused; none when idle.
    std::optional<QString> recordingMeetingId;
    bool isRecording = false;
    bool busy = false;
};

struct RecordControls {
    RecordButtonLook recordButton = RecordButtonLook::hidden;
    TranscriptBarLook transcriptBar = TranscriptBarLook::hidden;
    bool operator==(const RecordControls&) const = default;
};

// A recording may start in the meeting unless another meeting is being recorded right now (a
// paused recording of another meeting does not block).
bool canStartRecordingIn(const RecordingSituation& situation, const QString& meetingId);

// The one table of what the host's controls show in the room of `meetingId`.
RecordControls recordControls(const RecordingSituation& situation, const QString& meetingId);

} // namespace mavunt::ui
