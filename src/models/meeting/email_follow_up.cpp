/*
 * Converts a follow-up e-mail between memory, a database row and a document map, and renders it as
 * JSON and text. Rows and documents hold the length by its enum name while JSON holds its number,
 * so renaming an enum value affects stored data and renumbering one affects JSON.
 */
#include "models/meeting/email_follow_up.h"

#include "db/schema/meeting_objects.h"
#include "models/document_fields.h"
#include "models/text_form.h"
#include "wire/proto_utils.h"

#include "meeting.pb.h"

namespace mavunt::models {

JEmailFollowUp JEmailFollowUp::fromRealm(const db::REmailFollowUp& row) {
    return JEmailFollowUp(row.subject, row.bodyHtml,
                          wire::enumFromName<EFollowUpEmailLength>(row.emailLength));
}

// Stores the length under the name that fromRealm looks up, so both sides must keep using the same
// naming.
db::REmailFollowUp JEmailFollowUp::toRealm() const {
    db::REmailFollowUp row;
    row.subject = m_subject;
    row.bodyHtml = m_bodyHtml;
    row.emailLength = wire::enumName(m_emailLength);
    return row;
}

JEmailFollowUp JEmailFollowUp::fromFirestore(const core::DocMap& map) {
    return JEmailFollowUp(
        doc::text(map, QStringLiteral("subject")), doc::text(map, QStringLiteral("bodyHtml")),
        doc::enumByName<EFollowUpEmailLength>(map, QStringLiteral("emailLength")));
}

QJsonObject JEmailFollowUp::toJson() const {
    return QJsonObject{
        {QStringLiteral("subject"), m_subject},
        {QStringLiteral("bodyHtml"), m_bodyHtml},
        {QStringLiteral("emailLength"), static_cast<int>(m_emailLength)},
    };
}

QString JEmailFollowUp::toString() const {
    return TextForm("JEmailFollowUp")
        .field("subject", m_subject)
        .field("bodyHtml", m_bodyHtml)
        .field("emailLength", m_emailLength)
        .toString();
}

} // namespace mavunt::models
