#pragma once

#include "core/object_id.h"

namespace mavunt::db {

// The stored rows' 12-byte identifier is core's value type, so that a model carrying one needs no
// header of the database.
using ObjectId = core::ObjectId;

} // namespace mavunt::db
