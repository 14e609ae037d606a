/*
 * Renders a participant entry as JSON and as log text, keeping both profile keys and writing null
 * for an absent profile. The log text masks a guest's id through field(), whereas the JSON carries
 * it in full.
 */
#include "models/meeting/participant_info.h"

#include "models/text_form.h"

namespace mavunt::models {

QJsonObject ParticipantInfo::toJson() const {
    return QJsonObject{
        {QStringLiteral("participantId"), m_participantId},
        {QStringLiteral("userProfile"), json::optional(m_userProfile)},
        {QStringLiteral("guestProfile"), json::optional(m_guestProfile)},
    };
}

QString ParticipantInfo::toString() const {
    return TextForm("ParticipantInfo")
        .field("participantId", m_participantId)
        .raw("userProfile", TextForm::optional(m_userProfile))
        .raw("guestProfile", TextForm::optional(m_guestProfile))
        .toString();
}

} // namespace mavunt::models
