#pragma once

#include "db/engine/query.h"
#include "db/schema/user_objects.h"

#include <QString>

// The look-ups of users and profiles besides those by primary key (Database::find) and the
// deletions of the local reset (WriteTxn::removeAll).
namespace mavunt::db::queries {

// Users whose phone number hash equals `hash`.
Query<RUser> usersByPhoneNumberHash(const QString& hash);
// The user with the id, as a query: followed as a one-row live result.
Query<RUser> userById(const QString& id);
// Users whose default profile has the handle.
Query<RUser> usersByDefaultProfileHandle(const QString& handle);
// Profiles whose local blocked flag is `blocked`.
Query<RProfile> profilesByBlocked(bool blocked);

} // namespace mavunt::db::queries
