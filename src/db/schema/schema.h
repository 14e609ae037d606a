#pragma once

#include "db/engine/descriptor.h"
#include "db/schema/announcement_objects.h"
#include "db/schema/business_card_objects.h"
#include "db/schema/chat_objects.h"
#include "db/schema/meeting_objects.h"
#include "db/schema/transcript_objects.h"
#include "db/schema/user_objects.h"

namespace mavunt::db {

inline constexpr int kSchemaVersion = 151;

// The 27 classes of the local database in their fixed order, at version kSchemaVersion.
const Schema& mavuntSchema();

} // namespace mavunt::db
