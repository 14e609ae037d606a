#pragma once

#include "core/instant.h"
#include "db/engine/query.h"
#include "db/schema/transcript_objects.h"

#include <QString>

// The queries run against RLiveTranscriptionChunk. Chunks are also read by primary key, and the
// live-transcription panel follows Query<RLiveTranscriptionChunk>() (all chunks).
namespace mavunt::db::queries {

using ChunkQuery = Query<RLiveTranscriptionChunk>;

// A meeting's chunks in time order.
ChunkQuery chunksOfMeeting(const QString& meetingId);
// A meeting's chunks older than `before`, newest first (paging back through the transcript).
ChunkQuery chunksOfMeetingBefore(const QString& meetingId, const core::Instant& before);
// One recording's chunks older than `before`, newest first.
ChunkQuery chunksOfRecordingBefore(const QString& meetingId, const QString& messageId,
                                   const core::Instant& before);
// A meeting's interim chunks.
ChunkQuery interimChunksOfMeeting(const QString& meetingId);
// One recording's interim chunks.
ChunkQuery interimChunksOfRecording(const QString& meetingId, const QString& messageId);
// A meeting's final chunks, newest first.
ChunkQuery finalChunksOfMeetingNewestFirst(const QString& meetingId);
// A meeting's final chunks in audio order.
ChunkQuery finalChunksOfMeetingByAudio(const QString& meetingId);
// The final chunks of one recording in audio order.
ChunkQuery finalChunksOfRecordingByAudio(const QString& meetingId, const QString& messageId);
// The chunks of one recording in time order.
ChunkQuery chunksOfRecording(const QString& meetingId, const QString& messageId);
// The chunks of one recording in audio order.
ChunkQuery chunksOfRecordingByAudio(const QString& meetingId, const QString& messageId);
// A meeting's chunks in audio order.
ChunkQuery chunksOfMeetingByAudio(const QString& meetingId);
// Chunks whose text or speaker label contains `term`, ignoring case.
ChunkQuery chunksContaining(const QString& term);

} // namespace mavunt::db::queries
