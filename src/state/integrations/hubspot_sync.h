#pragma once

#include "core/instant.h"
#include "core/result.h"
#include "models/meeting/guest_profile.h"
#include "models/meeting/meeting.h"
#include "state/integrations/hubspot_auth.h"
#include "state/integrations/hubspot_mapping.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::state {

// A participant's e-mail: "em:" ids carry it; else the meeting's user profile, then its guest
// profile with that id; "li:" ids through the first user, then guest, profile with that
// LinkedIn id. Only the first matching profile of each rule is looked at.
std::optional<QString> resolveEmailFromPid(const QString& pid, const models::JMeeting& meeting);
// What is known of the person behind an address: the meeting's user profile (name, LinkedIn id),
// else its guest profile, else the address alone.
models::JGuestProfile profileForEmail(const QString& email, const models::JMeeting& meeting,
                                      const core::Instant& now);
// The contact's properties by the mapping: only full_name, company, jobtitle and
// hs_linkedin_url are ever sent, each only when mapped to its own app field and non-blank.
QMap<QString, QString> buildHubSpotProperties(const models::JGuestProfile& profile,
                                              const HubSpotMapping& mapping);
// A LinkedIn id as the public profile's URL (the id percent-encoded); an https LinkedIn URL is
// kept as it is; any other URL, and an empty id, give "".
QString toLinkedInUrl(const QString& linkedinId);

// The contact data of the chosen participants and the ids left out for want of an address.
struct HubSpotContacts {
    QList<crm::ContactData> contacts;
    QStringList withoutEmail;
};
HubSpotContacts buildHubSpotContacts(const HubSpotMapping& mapping, const models::JMeeting& meeting,
                                     const QStringList& pids, const core::Instant& now);

// Pushes the chosen participants to HubSpot with a fresh token (30 s deadline, one retry). Fails
// with the message the user sees after "Sync Failed: ".
QCoro::Task<core::Status> syncToHubSpot(HubSpotConnection& connection, HubSpotMapping mapping,
                                        models::JMeeting meeting, QStringList pids);

} // namespace mavunt::state
