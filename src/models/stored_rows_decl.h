#pragma once

#include <optional>

namespace mavunt::db {
class Database;
class PrimaryKey;
class RealmUtils;
class WriteTxn;
} // namespace mavunt::db

namespace mavunt::models {

// Where a conversion looks up stored rows (a profile's local `blocked` flag, a message's local
// file paths): the database of a RealmUtils as it is at the time of the read (nothing while none
// is open), a database, or inside a write body the transaction, so that what is read is what the
// same transaction then overwrites.
//
// The class without its lookup, so that the models' headers name it without the database's
// headers; the conversions that read through it include "models/stored_rows.h".
class StoredRows {
public:
    StoredRows(const db::RealmUtils& realmUtils) : m_realmUtils(&realmUtils) {}
    StoredRows(const db::Database& database) : m_database(&database) {}
    StoredRows(const db::WriteTxn& txn) : m_txn(&txn) {}

    // Reads nothing: for values made before a database exists and for tests.
    static StoredRows none() { return StoredRows(); }

    // Defined in "models/stored_rows.h".
    template <class T> std::optional<T> find(const db::PrimaryKey& key) const;

private:
    StoredRows() = default;

    const db::RealmUtils* m_realmUtils = nullptr;
    const db::Database* m_database = nullptr;
    const db::WriteTxn* m_txn = nullptr;
};

} // namespace mavunt::models
