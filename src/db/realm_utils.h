#pragma once

#include "core/result.h"
#include "db/engine/write_txn.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace mavunt::db {

class Database;
class WriteQueue;

// The one way to change the database. Bodies run one at a time through the write queue, each in
// its own transaction on `realm`.
class RealmUtils {
public:
    // Makes its changes through the transaction and returns; it must not wait for anything.
    using Body = std::function<void(WriteTxn&)>;

    // The owner's database and queue slots: both are replaced over the program's life (each
    // opening, the first set-up), so they are read at every call.
    RealmUtils(const std::unique_ptr<Database>& realm, const std::unique_ptr<WriteQueue>& queue)
        : m_realm(realm), m_queue(queue) {}

    // The open database for direct reads; null when none is open.
    Database* realm() const;

    // Completes once the body's transaction has committed. Fails, with nothing of the body kept,
    // when the body throws (also reported to the crash-report hook) or one of its changes
    // fails, when no database is open or the transaction cannot begin or commit, and at once
    // when the queue does not exist yet (before the first realmSetup).
    QCoro::Task<core::Status> write(Body body);

private:
    const std::unique_ptr<Database>& m_realm;
    const std::unique_ptr<WriteQueue>& m_queue;
};

} // namespace mavunt::db
