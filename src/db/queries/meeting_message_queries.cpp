/*
 * Builds the queries that list a meeting's messages and those that find audio or notes whose
 * sending did not finish. The unfinished audio is recognised by which path columns are filled: an
 * empty storagePath means nothing is uploaded, and pcmTempPath separates recordings to recover
 * from hand-offs to resume, so no message is in both.
 */
#include "db/queries/meeting_message_queries.h"

namespace mavunt::db::queries {

namespace {

constexpr QLatin1StringView kAudio{"MT_AUDIO"};

} // namespace

MessageQuery messagesOfMeeting(const QString& meetingId) {
    return MessageQuery::where(QStringLiteral(R"("meetingId" = ?)"), {meetingId})
        .sortedBy(QStringLiteral("createdAt"));
}

MessageQuery messagesByTypeAndState(const QString& type, const QString& state) {
    return MessageQuery::where(QStringLiteral(R"("type" = ? AND "state" = ?)"), {type, state});
}

MessageQuery messageById(const QString& id) {
    return MessageQuery::byKey(id);
}

MessageQuery allMessagesOfMeeting(const QString& meetingId) {
    return MessageQuery::where(QStringLiteral(R"("meetingId" = ?)"), {meetingId});
}

MessageQuery unsentMessagesOfMeeting(const QString& meetingId) {
    // Failed messages count here as well as those still on their way.
    return MessageQuery::where(QStringLiteral(R"("meetingId" = ? AND "state" <> 'sent')"),
                               {meetingId});
}

MessageQuery audioMessagesOfMeeting(const QString& meetingId) {
    return MessageQuery::where(QStringLiteral(R"("meetingId" = ? AND "type" = ?)"),
                               {meetingId, QString(kAudio)});
}

MessageQuery recordingsToRecover() {
    return MessageQuery::where(QStringLiteral(R"("pcmTempPath" <> '' AND "storagePath" = '')"));
}

MessageQuery recordingsToRepair() {
    // Durations of 0 and 1 match, 2 does not. Neither pcmTempPath nor state is tested, so a
    // message found here can also be returned by recordingsToRecover or handOffsToResume.
    return MessageQuery::where(
        QStringLiteral(R"("type" = ? AND "durationSeconds" <= 1 AND "filePath" <> '' AND )"
                       R"("storagePath" = '')"),
        {QString(kAudio)});
}

MessageQuery handOffsToResume() {
    // Without the parentheses around the OR, a message with a filePath and a listed state would
    // match whatever its type, even when already uploaded.
    return MessageQuery::where(
        QStringLiteral(R"("type" = ? AND "pcmTempPath" = '' AND "storagePath" = '' AND )"
                       R"(("pcmPath" <> '' OR "filePath" <> '') AND )"
                       R"("state" IN ('sent', 'processing', 'uploading', 'sending'))"),
        {QString(kAudio)});
}

MessageQuery failedNotesOf(const QString& meetingId, const QString& senderId) {
    // Having no model is stored as the text 'ELLMM_UNSPECIFIED', so a note with an empty llmModel
    // does not match.
    return MessageQuery::where(
               QStringLiteral(R"("meetingId" = ? AND "senderId" = ? AND "type" = 'MT_TEXT' )"
                              R"(AND "state" = 'failed' AND "llmModel" = 'ELLMM_UNSPECIFIED')"),
               {meetingId, senderId})
        .sortedBy(QStringLiteral("createdAt"));
}

} // namespace mavunt::db::queries
