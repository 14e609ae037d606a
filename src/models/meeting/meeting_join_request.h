#pragma once

#include "core/doc_value.h"
#include "core/instant.h"
#include "core/result.h"

#include <QString>

#include <optional>
#include <utility>

namespace mavunt::models {

// A request to join a meeting: the document "meeting/{meetingId}/join_request/{id}", which the
// meeting's host decides through the backend by its id and the requesting participant's id.
class JMeetingJoinRequest {
public:
    static constexpr const char* kPending = "pending";

    JMeetingJoinRequest() = default;
    JMeetingJoinRequest(QString id, QString meetingId, QString participantId,
                        QString status = QString::fromLatin1(kPending),
                        std::optional<core::Instant> createdAt = std::nullopt)
        : m_id(std::move(id)), m_meetingId(std::move(meetingId)),
          m_participantId(std::move(participantId)), m_status(std::move(status)),
          m_createdAt(createdAt) {}

    // The request document `data` with the id `id` under the meeting `meetingId`. A status that
    // is missing or not text reads as decided, so an unreadable request never waits for a click.
    static core::Result<JMeetingJoinRequest>
    fromFirestore(const QString& id, const QString& meetingId, const core::DocMap& data);

    const QString& id() const { return m_id; }
    const QString& meetingId() const { return m_meetingId; }
    // A user id, or a guest id prefixed "em:", "li:", "pn:" or "nm:".
    const QString& participantId() const { return m_participantId; }
    // "pending", "approved" or "rejected".
    const QString& status() const { return m_status; }
    const std::optional<core::Instant>& createdAt() const { return m_createdAt; }
    bool isDecided() const { return m_status != QLatin1String(kPending); }

    bool operator==(const JMeetingJoinRequest&) const = default;

private:
    QString m_id;
    QString m_meetingId;
    QString m_participantId;
    QString m_status = QString::fromLatin1(kPending);
    std::optional<core::Instant> m_createdAt;
};

} // namespace mavunt::models
