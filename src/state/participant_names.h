#pragma once

#include "core/instant.h"
#include "models/meeting/meeting.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace mavunt::api {
class UserGrpcInterface;
}

namespace mavunt::state {

// How the participants of a meeting are named and listed. Participant ids are a user id, or a
// three-character prefix and a value: "em:" an e-mail address, "li:" a LinkedIn id, "pn:" a phone
// number, "nm:" a name.
namespace ParticipantNames {

// Letters and digits only: an id that may name a registered user.
bool isPlainUserId(const QString& participantId);

// One participant's name from the guest profiles: the guest's name; else for "em:" the address
// (whole with keepFullEmail, else the part before "@"); else the guest's address before "@"; else
// for "li:" the LinkedIn id; else the guest's LinkedIn id; else the value ("pn:", "nm:") or the
// id itself.
QString getParticipantDisplayName(const QString& participantId,
                                  const QList<models::JGuestProfile>& guestProfiles,
                                  bool keepFullEmail);

// The names of the meeting's participants other than the signed-in user `selfId`, in order; plain
// user ids are looked up through `users` first, one after the other.
QCoro::Task<QStringList> getParticipantDisplayNames(models::JMeeting meeting, QString selfId,
                                                    api::UserGrpcInterface& users);

// One entry per distinct participant other than `selfId`; participants that come to the same
// entry id (a guest profile's id, else "em:" + the address) give one entry, built from the first.
// Entries without a guest profile are stamped `now`.
QList<models::JGuestProfile>
buildParticipantsForDrawer(const models::JMeeting& meeting, const QString& selfId,
                           const core::Instant& now = core::Instant::nowUtc());

} // namespace ParticipantNames

} // namespace mavunt::state
