#include "db/realm_utils.h"

#include "core/sentry_utils.h"
#include "db/realm_setup.h"

#include <exception>

namespace mavunt::db {

namespace {

const QString kArea = QStringLiteral("[DB WRITE]");

// One queue item: the body in its own transaction. SQLite commits synchronously, so the item
// ends within the call; it is a task only because the queue also runs asynchronous work.
QCoro::Task<core::Status> runWrite(RealmUtils::Body body) {
    Database* db = realm().get();
    if (!db || !db->isOpen())
        co_return core::Status::failure(QStringLiteral("database-closed"),
                                        QStringLiteral("no database is open"));
    QString thrown;
    bool threw = false;
    core::Status status = db->transaction([&](WriteTxn& txn) {
        try {
            body(txn);
        } catch (const std::exception& e) {
            threw = true;
            thrown = QString::fromUtf8(e.what());
        } catch (...) {
            threw = true;
            thrown = QStringLiteral("unknown exception");
        }
        // Half a body is not a consistent state: roll all of it back.
        if (threw)
            txn.fail(core::Error::make(QStringLiteral("write-body-threw"), thrown));
    });
    if (threw)
        core::sentryUtils.report(kArea, QStringLiteral("A write body threw; rolled back"), thrown);
    co_return status;
}

} // namespace

QCoro::Task<core::Status> RealmUtils::write(Body body) {
    if (!queue())
        co_return core::Status::failure(QStringLiteral("no-write-queue"),
                                        QStringLiteral("the database was never set up"));
    // Named, not a temporary: GCC 12 destroys a capturing lambda that is a temporary inside a
    // co_await expression twice.
    WriteQueue::Work work = [body = std::move(body)] { return runWrite(body); };
    co_return co_await queue()->add(std::move(work));
}

} // namespace mavunt::db
