#pragma once

#include "core/clock.h"
#include "core/doc_value.h"
#include "core/instant.h"
#include "db/engine/database.h"
#include "db/schema/schema.h"

#include <QByteArray>
#include <QMetaType>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

Q_DECLARE_METATYPE(mavunt::core::DocValue)
Q_DECLARE_METATYPE(mavunt::core::DocMap)

namespace mavunt::models::test {

// 2024-05-01T10:00:00Z: what "now" is while a FixedClock lives.
inline constexpr qint64 kNowMicros = 1714557600000000;

inline core::Instant utc(qint64 micros) {
    return core::Instant::fromMicros(micros, true);
}
inline core::Instant local(qint64 micros) {
    return core::Instant::fromMicros(micros, false);
}
// The local-time instant that conversions give for "now".
inline core::Instant now() {
    return local(kNowMicros);
}

// The time the conversions are given for "now".
class FixedClock final : public core::Clock {
public:
    qint64 nowMicros() const override { return kNowMicros; }
};

// An encrypted database with the full schema in a fresh temporary folder, opened through the
// engine with a random key.
class TempDatabase {
public:
    TempDatabase() {
        QByteArray key(32, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()),
                                              key.size() / 4);
        auto opened = db::Database::open(m_dir.filePath(QStringLiteral("models.db")), key,
                                         db::mavuntSchema());
        if (opened)
            m_db = std::move(opened.value());
    }

    bool isOpen() const { return m_db != nullptr; }
    db::Database& operator*() const { return *m_db; }
    db::Database* operator->() const { return m_db.get(); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<db::Database> m_db;
};

} // namespace mavunt::models::test
