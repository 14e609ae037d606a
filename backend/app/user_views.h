#pragma once

#include "app_data.h"

#include "common.pb.h"

namespace mavunt::backend::app {

// The account's status as callers see it: a ban whose end has passed is over.
EUserStatus effectiveStatus(const Account& account);

// The user record as the viewer may see it: the viewer's own record in full; another user's
// without the account's private e-mail address and phone number, with the relation to the viewer.
PUser userView(AppData& data, const Account& target, const QString& viewerUid);

// Hidden from other users: a withdrawn account.
bool visibleTo(const Account& target, const QString& viewerUid);

// The public profile of an account (what meetings list as their participants' profiles).
PProfile publicProfile(const Account& account);

// An account that has just reached a complete profile becomes a valid one.
void settleRegistration(Account& account);

// The display name of given and family names.
QString composeName(const QString& givenName, const QString& familyName);

} // namespace mavunt::backend::app
