/*
 * Looks up a stored row by primary key in whichever source the object was built with.
 */
#pragma once

#include "db/engine/database.h"
#include "db/engine/query.h"
#include "db/engine/write_txn.h"
#include "db/realm_utils.h"
#include "models/stored_rows_decl.h"

#include <optional>

namespace mavunt::models {

template <class T> std::optional<T> StoredRows::find(const db::PrimaryKey& key) const {
    if (m_txn)
        return m_txn->find<T>(key);
    // Asked anew on each lookup, so a database opened or closed since construction is noticed.
    const db::Database* database = m_realmUtils ? m_realmUtils->realm() : m_database;
    // Also covers none(), whose pointers are all null.
    if (!database || !database->isOpen())
        return std::nullopt;
    return database->find<T>(key);
}

} // namespace mavunt::models
