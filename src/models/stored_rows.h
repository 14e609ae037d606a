#pragma once

#include "db/engine/database.h"
#include "db/engine/query.h"
#include "db/engine/write_txn.h"
#include "db/realm_utils.h"

#include <optional>

namespace mavunt::models {

// Where a conversion looks up stored rows (a profile's local `blocked` flag, a message's local
// file paths): the database of a RealmUtils as it is at the time of the read (nothing while none
// is open), a database, or inside a write body the transaction, so that what is read is what the
// same transaction then overwrites.
class StoredRows {
public:
    StoredRows(const db::RealmUtils& realmUtils) : m_realmUtils(&realmUtils) {}
    StoredRows(const db::Database& database) : m_database(&database) {}
    StoredRows(const db::WriteTxn& txn) : m_txn(&txn) {}

    // Reads nothing: for values made before a database exists and for tests.
    static StoredRows none() { return StoredRows(); }

    template <class T> std::optional<T> find(const db::PrimaryKey& key) const {
        if (m_txn)
            return m_txn->find<T>(key);
        const db::Database* database = m_realmUtils ? m_realmUtils->realm() : m_database;
        if (!database || !database->isOpen())
            return std::nullopt;
        return database->find<T>(key);
    }

private:
    StoredRows() = default;

    const db::RealmUtils* m_realmUtils = nullptr;
    const db::Database* m_database = nullptr;
    const db::WriteTxn* m_txn = nullptr;
};

} // namespace mavunt::models
