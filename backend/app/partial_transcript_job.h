#pragma once

#include "app_data.h"

#include <QString>

#include <optional>

namespace mavunt::backend::app {

// The AI server's partial transcript of one segment of the caller's own recording: the
// segment's object (named by its download URL, which must be one of this backend's, of an object
// the caller uploaded into the meeting's folder) is decoded with FFmpeg to 16 kHz mono and
// recognised on a worker thread; the utterances, placed at startTimeMs in the recording, are
// written to "meeting/<meeting id>/message/<message id>/partial_transcript/<startTimeMs>" with
// the caller as "senderId". The message is sent only once its recording has stopped: until then
// its partial transcripts are those of whoever wrote the first; once sent, it must be the
// caller's audio message. Gives why the segment is refused, or none once the job has started
// (it runs after the call has been answered; its failures are logged).
std::optional<QString> startPartialTranscript(AppData& data, const QString& callerUid,
                                              const QString& meetingId, const QString& messageId,
                                              const QString& downloadUrl, qint64 startTimeMs);

// The document of one partial transcript.
QString partialTranscriptPath(const QString& meetingId, const QString& messageId,
                              qint64 startTimeMs);

} // namespace mavunt::backend::app
