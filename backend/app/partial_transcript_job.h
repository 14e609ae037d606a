#pragma once

#include "app_data.h"

#include <QString>

namespace mavunt::backend::app {

// The AI server's partial transcript of one recording segment: the segment's object (named by its
// download URL, which must be one of this backend's) is decoded with FFmpeg to 16 kHz mono and
// recognised on a worker thread; the utterances, placed at startTimeMs in the recording, are
// written to "meeting/<meeting id>/message/<message id>/partial_transcript/<startTimeMs>".
// Runs after the call has been answered; failures are logged.
void startPartialTranscript(AppData& data, const QString& meetingId, const QString& messageId,
                            const QString& downloadUrl, qint64 startTimeMs);

// The document of one partial transcript.
QString partialTranscriptPath(const QString& meetingId, const QString& messageId,
                              qint64 startTimeMs);

} // namespace mavunt::backend::app
