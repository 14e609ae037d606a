#pragma once

#include <QString>

#include <utility>

namespace mavunt::models {

// A request to join a meeting, decided through the backend by its id and the requesting
// participant's id. Nothing produces one yet; the lists that hold them stay empty.
class JMeetingJoinRequest {
public:
    JMeetingJoinRequest() = default;
    JMeetingJoinRequest(QString id, QString meetingId, QString participantId)
        : m_id(std::move(id)), m_meetingId(std::move(meetingId)),
          m_participantId(std::move(participantId)) {}

    const QString& id() const { return m_id; }
    const QString& meetingId() const { return m_meetingId; }
    // A user id, or a guest id prefixed "em:", "li:", "pn:" or "nm:".
    const QString& participantId() const { return m_participantId; }

    bool operator==(const JMeetingJoinRequest&) const = default;

private:
    QString m_id;
    QString m_meetingId;
    QString m_participantId;
};

} // namespace mavunt::models
