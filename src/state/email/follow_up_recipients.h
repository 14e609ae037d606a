#pragma once

#include "models/email/recipient_tag.h"
#include "models/meeting/meeting.h"
#include "models/user/user.h"

#include <QList>
#include <QString>

#include <optional>

namespace mavunt::state {

// Who a follow-up e-mail of a meeting goes to: one recipient per distinct address among the
// participants other than the host, named for its chip and for the greeting. Pure functions over
// the meeting and the signed-in user.
namespace FollowUpRecipients {

// The id of the recipient that stands in for the sender when nobody else has an address.
inline constexpr const char* kMeId = "me:self";

// The recipients in participant order. Addresses are compared as resolved (not in lower case):
// a later participant with the same address replaces the first one's entry in its place. No
// meeting gives none; a meeting without any other address gives only the sender (`me`).
QList<models::RecipientTag> build(const std::optional<models::JMeeting>& meeting,
                                  const std::optional<models::JUser>& me);

// The sender-only recipient from the signed-in user's default profile (none: placeholders).
models::RecipientTag meRecipient(const std::optional<models::JUser>& me);

bool isRegularUserId(const QString& id);
QString resolveEmail(const QString& id, const models::JMeeting& meeting);
QString resolveDisplayLabel(const QString& id, const models::JMeeting& meeting);
QString resolvePersonalName(const QString& id, const models::JMeeting& meeting);
QString guessGivenFromFullName(const QString& name);
// The text before the first "@" when "@" is not the first character; the whole text otherwise.
QString emailLocalPart(const QString& email);

} // namespace FollowUpRecipients

} // namespace mavunt::state
