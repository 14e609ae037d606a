#pragma once

#include "app_data.h"

#include <QString>
#include <QStringList>

namespace mavunt::backend::app {

// The transcript of an uploaded recording: the object the message's storage path names is
// decoded and recognised, and two transcript files are stored beside it, the plain one
// ("prod/meeting/<meeting id>/<message id>_transcript.json") and the processed one
// ("..._processed_transcript.json", the same recognition; nothing is post-processed here). Each
// file's "gs://" path and download URL are merged into the message document as soon as it is
// stored. A newer job for the same message replaces one still running.
//
// Only a recording in the meeting's own folder of this backend is transcribed: a sender may not
// have another meeting's file transcribed into this one. False (and nothing started) otherwise.
bool startRecordingTranscript(AppData& data, const QString& meetingId, const QString& messageId,
                              const QString& storagePath);

// Starts again every job a previous run of the backend left unfinished (stopped or killed before
// its files were written); gives how many. A job whose message or recording is gone is dropped,
// the message (when it is still there) marked failed.
int resumeRecordingTranscripts(AppData& data);

// The utterance texts of a transcript file the storage path names (in the meeting's folder), in
// order; empty when there is none or it does not read.
QStringList storedTranscriptTexts(AppData& data, const QString& meetingId,
                                  const QString& storagePath);

// The object path of a message's transcript file.
QString transcriptObjectPath(const QString& meetingId, const QString& messageId, bool processed);

} // namespace mavunt::backend::app
