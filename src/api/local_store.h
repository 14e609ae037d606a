#pragma once

#include "core/result.h"
#include "db/realm_utils.h"

#include <QCoroTask>
#include <QString>

// The wrappers' writes of what the server answered. The server's outcome is what a wrapper
// reports; a local write that fails is logged (the stored copy is then behind the server until
// the next sync) but does not turn a change the server made into a failure.
namespace mavunt::api {

// Runs the body through the write queue and waits for it; a failure is logged as
// "<tag> Failed to store <what> locally: <error>" and given back.
QCoro::Task<core::Status> storeLocally(db::RealmUtils& realmUtils, QString tag, QString what,
                                       db::RealmUtils::Body body);

// The same without waiting: the write is queued and its failure logged when it ends.
void storeLocallyLater(db::RealmUtils& realmUtils, QString tag, QString what,
                       db::RealmUtils::Body body);

} // namespace mavunt::api
