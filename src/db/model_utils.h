#pragma once

#include "core/result.h"
#include "db/engine/object_id.h"

#include <QString>

namespace mavunt::db {

// The object id written as 24 hexadecimal digits; any other text fails ("invalid-object-id").
core::Result<ObjectId> convertStringToObjectId(const QString& text);

// The integer in decimal, for JSON fields that carry 64-bit integers as text.
QString convertIntToInt64Str(qint64 value);

} // namespace mavunt::db
