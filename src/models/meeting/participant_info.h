#pragma once

#include "models/meeting/guest_profile.h"
#include "models/user/user.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>

namespace mavunt::models {

// What the participant list shows for one participant identifier: the id with the user profile or
// the guest profile it resolves to.
class ParticipantInfo {
public:
    ParticipantInfo() = default;
    ParticipantInfo(QString participantId, std::optional<JProfile> userProfile,
                    std::optional<JGuestProfile> guestProfile)
        : m_participantId(std::move(participantId)), m_userProfile(std::move(userProfile)),
          m_guestProfile(std::move(guestProfile)) {}

    // A user id, or a guest id prefixed "em:", "li:", "pn:" or "nm:".
    const QString& participantId() const { return m_participantId; }
    const std::optional<JProfile>& userProfile() const { return m_userProfile; }
    const std::optional<JGuestProfile>& guestProfile() const { return m_guestProfile; }

    bool operator==(const ParticipantInfo&) const = default;

    QJsonObject toJson() const;
    QString toString() const;

private:
    QString m_participantId;
    std::optional<JProfile> m_userProfile;
    std::optional<JGuestProfile> m_guestProfile;
};

} // namespace mavunt::models
