#pragma once

#include "db/engine/database.h"
#include "db/engine/query.h"
#include "db/engine/write_txn.h"

#include <optional>

namespace mavunt::models {

// Where a conversion looks up stored rows (a profile's local `blocked` flag, a message's local
// file paths). By default the process-wide database; inside a write body pass the transaction, so
// that what is read is what the same transaction then overwrites.
class StoredRows {
public:
    // The process-wide database (db::realm()) as it is at the time of the read; reads nothing while
    // it is not open.
    StoredRows() = default;
    StoredRows(const db::Database& database) : m_database(&database), m_useRealm(false) {}
    StoredRows(const db::WriteTxn& txn) : m_txn(&txn), m_useRealm(false) {}

    // Reads nothing: for values made before a database exists and for tests.
    static StoredRows none() {
        StoredRows rows;
        rows.m_useRealm = false;
        return rows;
    }

    template <class T> std::optional<T> find(const db::PrimaryKey& key) const {
        if (m_txn)
            return m_txn->find<T>(key);
        const db::Database* database = m_useRealm ? realm() : m_database;
        if (!database || !database->isOpen())
            return std::nullopt;
        return database->find<T>(key);
    }

private:
    static const db::Database* realm();

    const db::Database* m_database = nullptr;
    const db::WriteTxn* m_txn = nullptr;
    bool m_useRealm = true;
};

} // namespace mavunt::models
