#pragma once

#include "api/api_ports.h"
#include "api/grpc_client.h"
#include "core/task_scope.h"
#include "db/app_settings.h"
#include "db/realm_utils.h"

#include <QString>

#include <memory>

namespace mavunt::api {

// What every call wrapper works with: the channels, the database (reads through
// `realmUtils.realm()`, writes through its queue), the app settings, the root's ports and the
// two owners of the work the wrappers start. ApiServices makes one of its own parts; a test
// makes one of whatever it builds.
struct WrapperContext {
    GrpcClient& grpcClient;
    db::RealmUtils& realmUtils;
    db::AppSettings& appSettings;
    const ApiPorts& ports;
    // The owner of every call: when it goes, the calls in flight are cancelled and their
    // awaiters resume with "cancelled".
    core::TaskScope& calls;
    // The owner of the work nobody awaits.
    core::TaskScope& backgroundTasks;

    // The time the wrappers read.
    const core::Clock& clock() const { return ports.clockOrSystem(); }

    // The signed-in user's id as the session port holds it; empty while nobody is signed in.
    QString signedInUid() const {
        const std::shared_ptr<SessionInfo> session = ports.session;
        return session ? session->uid() : QString();
    }

    // Tells the app state what a call learnt, when the root gave somebody to tell.
    template <class Notify> void notifyState(Notify notify) const {
        if (const std::shared_ptr<CallEvents> events = ports.events)
            notify(*events);
    }
};

} // namespace mavunt::api
