/*
 * Reads one join request document into a value, failing when the participant id is unusable and
 * tolerating the rest.
 */
#include "models/meeting/meeting_join_request.h"

#include "models/document_fields.h"

namespace mavunt::models {

core::Result<JMeetingJoinRequest> JMeetingJoinRequest::fromFirestore(const QString& id,
                                                                     const QString& meetingId,
                                                                     const core::DocMap& data) {
    const QString what = QStringLiteral("join request");
    auto participantId = doc::strictText(data, QStringLiteral("participantId"), what);
    if (!participantId)
        return participantId.error();
    // An empty id is refused too, since the request would name nobody to decide on.
    if (participantId->isEmpty())
        return doc::malformed(what, QStringLiteral("participantId"),
                              QStringLiteral("a participant id"),
                              data.value(QStringLiteral("participantId")));
    // The constructor's default status is pending, so unreadable input gets "unknown" instead,
    // which isDecided() counts as decided.
    const auto status = data.value(QStringLiteral("status")).toString();
    return JMeetingJoinRequest(id, meetingId, *participantId,
                               status ? *status : QStringLiteral("unknown"),
                               doc::timestamp(data, QStringLiteral("createdAt")));
}

} // namespace mavunt::models
