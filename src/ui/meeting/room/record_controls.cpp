/*
 * Decides from one snapshot of the recording state what the host's buttons show. The checks run in
 * a fixed order, and the first that holds settles both buttons together.
 */
#include "ui/meeting/room/record_controls.h"

namespace mavunt::ui {

bool canStartRecordingIn(const RecordingSituation& situation, const QString& meetingId) {
    // Example: with meeting a paused, room b may start; with a recording, only room a passes.
    if (!situation.recordingMeetingId || !situation.isRecording)
        return true;
    return *situation.recordingMeetingId == meetingId;
}

RecordControls recordControls(const RecordingSituation& situation, const QString& meetingId) {
    if (!situation.isHost)
        return {};
    // Comes before the meetings are compared, so a running start or stop shows in other rooms too.
    if (situation.busy)
        return {RecordButtonLook::busy, TranscriptBarLook::busy};
    const bool thisMeeting =
        situation.recordingMeetingId && *situation.recordingMeetingId == meetingId;
    if (thisMeeting && situation.isRecording)
        return {RecordButtonLook::stop, TranscriptBarLook::pauseAndStop};
    if (thisMeeting)
        // Paused: the record button starts a new recording; the bar resumes this one.
        return {RecordButtonLook::microphone, TranscriptBarLook::resumeAndStop};
    if (!canStartRecordingIn(situation, meetingId))
        return {RecordButtonLook::microphoneInert, TranscriptBarLook::microphoneInert};
    return {RecordButtonLook::microphone, TranscriptBarLook::microphone};
}

} // namespace mavunt::ui
