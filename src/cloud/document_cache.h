#pragma once

#include "cloud/query_description.h"
#include "core/clock.h"
#include "core/result.h"
#include "db/engine/connection.h"

#include <QString>

#include <memory>
#include <optional>

namespace mavunt::cloud {

// What the store last read from the server, kept in an encrypted file so that reads work offline.
// One file serves every database of the app. It is only a cache: losing it loses nothing.
class DocumentCache {
public:
    // What the cache knows of one path.
    struct Entry {
        bool exists = false;
        StoredDocument document;
    };

    // The key is the raw 32-byte cipher key; ":memory:" keeps the cache in memory.
    // Entries are stamped with the clock's time; the clock outlives the cache.
    static core::Result<std::unique_ptr<DocumentCache>>
    open(const QString& path, const QByteArray& key,
         const core::Clock& clock = core::Clock::system());

    void put(const QString& database, const StoredDocument& document);
    // Remembers that the document does not exist.
    void putMissing(const QString& database, const QString& path);
    // Forgets the document (it left a listened result; whether it still exists is unknown).
    void forget(const QString& database, const QString& path);
    std::optional<Entry> lookup(const QString& database, const QString& path);
    // Cached documents that the query could return, before its filters.
    QList<StoredDocument> candidates(const QString& database, const QueryDescription& query);

    // Groups many changes into one transaction.
    void begin();
    void commit();

private:
    DocumentCache(std::unique_ptr<db::Connection> db, const core::Clock& clock)
        : m_db(std::move(db)), m_clock(clock) {}

    // Statements that write; a failure is logged, since losing a cache entry loses nothing.
    void write(const QString& sql, const std::vector<db::SqlValue>& args);

    std::unique_ptr<db::Connection> m_db;
    const core::Clock& m_clock;
    int m_depth = 0;
};

} // namespace mavunt::cloud
