#pragma once

#include "models/meeting/meeting.h"
#include "models/meeting/participant_info.h"
#include "models/user/user.h"

#include <QList>
#include <QString>

#include <optional>

namespace mavunt::ui {

// Who looks at the participant list: the signed-in user id and the current user.
struct ParticipantViewer {
    QString uid;
    std::optional<models::JUser> me;

    QString email() const;
};

// The drawer's rows in the order of the meeting's participant ids: each id once, an "em:" or
// "li:" id skipped when an earlier row's profile carries that address or LinkedIn id, and an
// "li:" row dropped when another row's profile carries its LinkedIn id.
QList<models::ParticipantInfo> participantInfoList(const models::JMeeting& meeting,
                                                   const ParticipantViewer& viewer);
// The profile name, "@handle", the guest's name, the id's value (a phone number formatted for
// reading) or "(Unknown)".
QString participantDisplayName(const models::ParticipantInfo& info);
// The viewer's own row: by id, or by a non-empty e-mail address of its profiles.
bool isOwnRow(const models::ParticipantInfo& info, const ParticipantViewer& viewer);
bool isHostOf(const models::JMeeting& meeting, const ParticipantViewer& viewer);
// A row a participant other than the host may not read: not theirs and not the host's.
bool isRowHidden(const models::ParticipantInfo& info, const models::JMeeting& meeting,
                 const ParticipantViewer& viewer);

} // namespace mavunt::ui
