#pragma once

#include "db/engine/object_id.h"
#include "db/engine/query.h"
#include "db/schema/announcement_objects.h"

#include <QList>

namespace mavunt::db::queries {

// Announcements whose id is one of `ids` ("id IN $0"); used to find which received
// announcements are already stored. Any number of ids.
Query<RAnnouncement> announcementsWithIds(const QList<ObjectId>& ids);

} // namespace mavunt::db::queries
