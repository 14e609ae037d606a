/*
 * Turns a meeting id, a recording's message id, an instant or a search term into a filtered query
 * over transcript chunks. The values in braces fill the question marks from left to right, so a
 * changed condition needs its list changed with it. Results are sorted by creation time or by
 * position in the audio, depending on the caller's need. The text search works differently: it
 * narrows by a full-text index when the term allows it, then tests the text itself.
 */
#include "db/queries/chunk_queries.h"

#include "db/engine/substring_tokenizer.h"

namespace mavunt::db::queries {

namespace {

constexpr QLatin1StringView kCreatedAt{"createdAt"};
// Sorting by this can differ from sorting by createdAt: a chunk created second but with
// startDuration 3 comes before one created first with startDuration 8.
constexpr QLatin1StringView kStartDuration{"startDuration"};

} // namespace

ChunkQuery chunksOfMeeting(const QString& meetingId) {
    return ChunkQuery::where(QStringLiteral(R"("meetingId" = ?)"), {meetingId})
        .sortedBy(kCreatedAt);
}

ChunkQuery chunksOfMeetingBefore(const QString& meetingId, const core::Instant& before) {
    // The comparison is strict, so passing the createdAt of the oldest chunk already shown does
    // not return that chunk again. With chunks at 10:00, 10:05 and 10:10 and `before` at 10:05,
    // only the 10:00 one matches. Descending order puts the chunks nearest to `before` first.
    return ChunkQuery::where(QStringLiteral(R"("meetingId" = ? AND "createdAt" < ?)"),
                             {meetingId, before})
        .sortedBy(kCreatedAt, SortOrder::Descending);
}

ChunkQuery chunksOfRecordingBefore(const QString& meetingId, const QString& messageId,
                                   const core::Instant& before) {
    return ChunkQuery::where(
               QStringLiteral(R"("meetingId" = ? AND "meetingMessageId" = ? AND "createdAt" < ?)"),
               {meetingId, messageId, before})
        .sortedBy(kCreatedAt, SortOrder::Descending);
}

ChunkQuery interimChunksOfMeeting(const QString& meetingId) {
    return ChunkQuery::where(QStringLiteral(R"("meetingId" = ? AND "isFinal" = 0)"), {meetingId});
}

ChunkQuery interimChunksOfRecording(const QString& meetingId, const QString& messageId) {
    return ChunkQuery::where(
        QStringLiteral(R"("meetingId" = ? AND "meetingMessageId" = ? AND "isFinal" = 0)"),
        {meetingId, messageId});
}

ChunkQuery finalChunksOfMeetingNewestFirst(const QString& meetingId) {
    return ChunkQuery::where(QStringLiteral(R"("meetingId" = ? AND "isFinal" = 1)"), {meetingId})
        .sortedBy(kCreatedAt, SortOrder::Descending);
}

ChunkQuery finalChunksOfMeetingByAudio(const QString& meetingId) {
    return ChunkQuery::where(QStringLiteral(R"("meetingId" = ? AND "isFinal" = 1)"), {meetingId})
        .sortedBy(kStartDuration);
}

ChunkQuery finalChunksOfRecordingByAudio(const QString& meetingId, const QString& messageId) {
    return ChunkQuery::where(
               QStringLiteral(R"("meetingId" = ? AND "meetingMessageId" = ? AND "isFinal" = 1)"),
               {meetingId, messageId})
        .sortedBy(kStartDuration);
}

ChunkQuery chunksOfRecording(const QString& meetingId, const QString& messageId) {
    // There is no test on isFinal, so interim and final chunks come back together.
    return ChunkQuery::where(QStringLiteral(R"("meetingId" = ? AND "meetingMessageId" = ?)"),
                             {meetingId, messageId})
        .sortedBy(kCreatedAt);
}

ChunkQuery chunksOfRecordingByAudio(const QString& meetingId, const QString& messageId) {
    return ChunkQuery::where(QStringLiteral(R"("meetingId" = ? AND "meetingMessageId" = ?)"),
                             {meetingId, messageId})
        .sortedBy(kStartDuration);
}

ChunkQuery chunksOfMeetingByAudio(const QString& meetingId) {
    return ChunkQuery::where(QStringLiteral(R"("meetingId" = ?)"), {meetingId})
        .sortedBy(kStartDuration);
}

ChunkQuery chunksContaining(const QString& term) {
    const QString match = substringMatch(term);
    // An empty match expression means the index cannot serve this term, so the containment test
    // runs over the whole table instead.
    if (match.isEmpty())
        return ChunkQuery::where(QStringLiteral(R"(mavunt_contains_ci("text", ?) OR )"
                                                R"(mavunt_contains_ci("speakerV2", ?))"),
                                 {term, term});
    // The index finds the candidates; the containment test keeps the result exact.
    return ChunkQuery::where(
        QStringLiteral(R"(rowid IN (SELECT docid FROM "RLiveTranscriptionChunk__substring_fts" )"
                       R"(WHERE "RLiveTranscriptionChunk__substring_fts" MATCH ?) AND )"
                       R"((mavunt_contains_ci("text", ?) OR mavunt_contains_ci("speakerV2", ?)))"),
        {match, term, term});
}

} // namespace mavunt::db::queries
