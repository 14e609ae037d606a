/*
 * Hands out the database behind db::realm() as a plain pointer.
 */
#include "models/stored_rows.h"

#include "db/realm_setup.h"

namespace mavunt::models {

const db::Database* StoredRows::realm() {
    return db::realm().get();
}

} // namespace mavunt::models
