#include "db/realm_utils.h"

#include "core/error_code.h"
#include "core/sentry_utils.h"
#include "db/engine/database.h"
#include "db/write_queue.h"

namespace mavunt::db {

namespace {

constexpr QLatin1StringView kArea{"[DB WRITE]"};

// One queue item: the body in its own transaction. SQLite commits synchronously, so the item
// ends within the call; it is a task only because the queue also runs asynchronous work.
QCoro::Task<core::Status> runWrite(Database* db, RealmUtils::Body body) {
    if (!db || !db->isOpen())
        co_return core::Status::failure(core::errc::kDatabaseClosed,
                                        QStringLiteral("no database is open"));
    // The transaction is the one place a throwing body is caught: it rolls all of it back, since
    // half a body is not a consistent state.
    core::Status status = db->transaction(body);
    if (!status && status.error().code == core::errc::kTransactionBodyThrew)
        core::sentryUtils.report(kArea, QStringLiteral("A write body threw; rolled back"),
                                 status.error().message);
    co_return status;
}

} // namespace

Database* RealmUtils::realm() const {
    Database* db = m_realm.get();
    return db && db->isOpen() ? db : nullptr;
}

QCoro::Task<core::Status> RealmUtils::write(Body body) {
    if (!m_queue)
        co_return core::Status::failure(core::errc::kNoWriteQueue,
                                        QStringLiteral("the database was never set up"));
    // Named, not a temporary: GCC 12 destroys a capturing lambda that is a temporary inside a
    // co_await expression twice.
    // The database is read when the item runs: an opening may replace it while the item waits.
    WriteQueue::Work work = [this, body = std::move(body)] {
        return runWrite(m_realm.get(), body);
    };
    co_return co_await m_queue->add(std::move(work));
}

} // namespace mavunt::db
