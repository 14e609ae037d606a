/*
 * Gives the database tests a key, a point in time, a count of crash reports and an encrypted-style
 * setup of path, key and schema in a folder that goes away with the object.
 */
#pragma once

#include "core/sentry_utils.h"
#include "db/engine/database.h"
#include "db/schema/schema.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>

namespace mavunt::db::test {

inline QByteArray testKey(char fill = '\x5a') {
    QByteArray key(32, fill);
    key[0] = '\x01';
    return key;
}

inline core::Instant at(qint64 micros) {
    return core::Instant::fromMicros(micros, true);
}

// Counts crash reports while it lives.
class ReportCounter {
public:
    ReportCounter() {
        // The callback holds this object's address, so the destructor has to take it off again.
        m_id = core::sentryUtils.addForwarder([this](const core::CrashReport&) { ++count; });
    }
    ~ReportCounter() { core::sentryUtils.removeForwarder(m_id); }
    int count = 0;

private:
    int m_id = 0;
};

// A database in a fresh temporary folder, with the full schema.
class TempDatabase {
public:
    TempDatabase() : m_path(m_dir.filePath(QStringLiteral("test.db"))) { reopen(); }

    bool reopen(const QByteArray& key = testKey()) {
        // The old database is closed before the file is opened again. If opening fails, get()
        // stays null.
        m_db.reset();
        auto opened = Database::open(m_path, key, mavuntSchema());
        if (!opened)
            return false;
        m_db = std::move(opened.value());
        return true;
    }
    void close() { m_db.reset(); }

    Database& operator*() const { return *m_db; }
    Database* operator->() const { return m_db.get(); }
    Database* get() const { return m_db.get(); }
    const QString& path() const { return m_path; }
    QString dir() const { return m_dir.path(); }

private:
    // Declared first: m_path is built from it, and m_db is destroyed before the folder is removed.
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<Database> m_db;
};

} // namespace mavunt::db::test
