#pragma once

#include "core/result.h"
#include "db/engine/write_txn.h"

#include <QCoroTask>

#include <functional>

namespace mavunt::db {

// The one way to change the database. Bodies run one at a time through the write queue, each in
// its own transaction on `realm`.
class RealmUtils {
public:
    // Makes its changes through the transaction and returns; it must not wait for anything.
    using Body = std::function<void(WriteTxn&)>;

    // Completes once the body's transaction has committed. Fails, with nothing of the body kept,
    // when the body throws (also reported to the crash-report hook) or one of its changes
    // fails, when no database is open or the transaction cannot begin or commit, and at once
    // when the queue does not exist yet (before the first realmSetup).
    QCoro::Task<core::Status> write(Body body);
};

// The composition root's instance.
RealmUtils& realmUtils();

} // namespace mavunt::db
