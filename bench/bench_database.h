#pragma once

// The database part of the composition root as a benchmark opens it: the schema in a temporary
// folder under a fixed key (no figure depends on the key), with its write queue.

#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/realm_utils.h"
#include "db/schema/schema.h"
#include "db/write_queue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <memory>

namespace mavunt::bench {

struct BenchDatabase {
    BenchDatabase() {
        services.queue = std::make_unique<db::WriteQueue>();
        auto opened = db::Database::open(dir.filePath(QStringLiteral("bench.db")),
                                         QByteArray(32, '\x07'), db::mavuntSchema());
        if (opened.ok())
            services.realm = std::move(opened.value());
    }
    ~BenchDatabase() {
        services.realm.reset();
        services.queue.reset();
    }
    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;

    bool ok() const { return services.realm != nullptr; }

    // Writes through the queue and runs the event loop until the queue is idle or limitMs pass;
    // true when it is idle.
    bool write(db::RealmUtils::Body body, int limitMs = 300000) {
        // Held until the queue has run it.
        QCoro::Task<core::Status> written = services.realmUtils.write(std::move(body));
        QElapsedTimer clock;
        clock.start();
        while (!services.queue->isIdle() && clock.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return services.queue->isIdle();
    }

    QTemporaryDir dir;
    db::DbServices services{dir.filePath(QStringLiteral("data"))};
};

} // namespace mavunt::bench
