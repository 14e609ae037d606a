// The account calls of UserGrpcInterface: withdrawal, the ban check, the user's settings and
// default profile, and the local data of a signed-in user.
#include "api/user_grpc_interface.h"
#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "db/app_settings.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "db/schema/user_objects.h"

namespace mavunt::api {

namespace {

constexpr QLatin1StringView kArea{UserGrpcInterface::kArea};

// The task keeps a reference, not a copy, across its suspension, so the RealmUtils object has to
// outlive it.
QCoro::Task<void> clearUserData(db::RealmUtils& realmUtils) {
    co_await db::deleteAllInDb(realmUtils);
}

} // namespace

QCoro::Task<void> UserGrpcInterface::registerDevice() {
    co_return;
}

// Clears in two independent halves: the database rows in a background task, the app settings right
// here. The caller gets no status; a failed settings reset only reaches the log.
void UserGrpcInterface::resetAllLocalUserData() {
    // Started, not awaited, so the rows may still be there when this method returns.
    m_context.backgroundTasks.start(clearUserData(m_context.realmUtils));
    if (const core::Status reset = m_context.appSettings.reset(); !reset)
        logFailure(kArea, QStringLiteral("Failed to reset the app settings: "), reset.error());
}

// Two kinds of failure reach the caller: the error of the call itself, passed on unchanged, and an
// answer that arrived but has success unset, which becomes a refusal error.
QCoro::Task<core::Status> UserGrpcInterface::withdraw() {
    WithdrawRequest request;
    logRequest(kArea, QStringLiteral("withdraw: "), request);
    core::Result<WithdrawResponse> response =
        co_await callMainService(m_context, methods::withdraw, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to withdraw: "), response.error());
        co_return response.error();
    }
    if (!response->success()) {
        logFailure(kArea, QStringLiteral("Failed to withdraw: the server said no"));
        co_return refusedByServer(QStringLiteral("the server did not end the account"));
    }
    logSuccess(kArea, QStringLiteral("withdraw: done"));
    co_return core::Status();
}

// Hands the server's whole answer to the caller, who has to read the ban out of it; nothing is
// stored or changed here.
QCoro::Task<core::Result<IsBannedResponse>> UserGrpcInterface::isBanned() {
    IsBannedRequest request;
    logRequest(kArea, QStringLiteral("isBanned: "), request);
    core::Result<IsBannedResponse> response =
        co_await callMainService(m_context, methods::isBanned, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to ask whether the user is banned: "),
                   response.error());
        co_return response.error();
    }
    co_return std::move(response.value());
}

// Saves on the server first and then copies the result into the stored user row. The server
// decides the outcome: a failed local write is logged, and the call still succeeds.
QCoro::Task<core::Result<models::JConfig>> UserGrpcInterface::upsertConfig(models::JConfig config) {
    UpsertUserConfigRequest request;
    *request.mutable_config() = config.toProto();
    logRequest(kArea, QStringLiteral("upsertConfig: "), request);
    core::Result<UpsertUserConfigResponse> response =
        co_await callMainService(m_context, methods::upsertUserConfig, std::move(request));
    if (!response) {
        logDebug(kArea, QStringLiteral("Failed to save the user's settings: ") +
                            response.error().toString());
        co_return response.error();
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not save the settings"));
    // The server's version of the settings, not the argument, is what gets stored and returned.
    const models::JConfig saved = models::JConfig::fromProto(response->config());
    const QString uid = m_context.signedInUid();
    // The settings live inside the user's row, so without an open database or a row for this user
    // there is nothing to attach them to. The store step is then skipped and the saved settings
    // are still returned.
    if (const db::Database* database = m_context.realmUtils.realm();
        database && database->find<db::RUser>(uid)) {
        const db::RConfig row = saved.toRealm();
        // Both lambdas capture copies, so the transaction body does not refer to this coroutine's
        // locals.
        const db::RealmUtils::Body store = [uid, row](db::WriteTxn& txn) {
            txn.modify<db::RUser>(uid, [row](db::RUser& user) { user.config = row; });
        };
        const core::Status stored = co_await m_context.realmUtils.write(store);
        if (!stored)
            logDebug(kArea, QStringLiteral("Failed to store the user's settings: ") +
                                stored.error().toString());
    }
    logSuccess(kArea, QStringLiteral("upsertConfig: saved"));
    co_return saved;
}

// Sends all the input fields, the empty ones too, so a caller who means to change one value has to
// fill in the others as well. Unlike upsertConfig, a failed local write makes the whole call fail,
// although the server has already saved the profile.
QCoro::Task<core::Result<models::JProfile>>
UserGrpcInterface::upsertDefaultProfile(DefaultProfileInput input) {
    UpsertProfileRequest request;
    // The pointer leads into the request, which owns the message; it must not be used once the
    // request has been moved into the call.
    PProfile_ForUpsert* profile = request.mutable_defaultprofile();
    profile->set_givenname(toStd(input.givenName));
    profile->set_familyname(toStd(input.familyName));
    profile->set_gender(input.gender);
    profile->set_description(toStd(input.description));
    profile->set_profileimgurl(toStd(input.profileImgUrl));
    profile->set_thumbnailimgurl(toStd(input.thumbnailImgUrl));
    profile->set_coverimgurl(toStd(input.coverImgUrl));
    profile->set_publicphonenumber(toStd(input.publicPhoneNumber));
    profile->set_linkedinid(toStd(input.linkedinId));
    profile->set_companyname(toStd(input.companyName));
    profile->set_companyposition(toStd(input.companyPosition));
    // This flag belongs to the request itself, not to the profile message inside it.
    request.set_genaiprofile(input.genAiProfile);
    logRequest(kArea, QStringLiteral("upsertDefaultProfile: "), request);
    core::Result<UpsertProfileResponse> response =
        co_await callMainService(m_context, methods::upsertProfile, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to save the profile: "), response.error());
        co_return response.error();
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not save the profile"));
    const models::JProfile saved =
        models::JProfile::fromProto(response->profile(), m_context.realmUtils);
    const db::RProfile row = saved.toRealm();
    // Adds the row or replaces it, so no earlier copy of the profile has to exist, whereas
    // upsertConfig can only change a row that is already there.
    const db::RealmUtils::Body store = [row](db::WriteTxn& txn) { txn.addOrUpdate(row); };
    const core::Status stored = co_await m_context.realmUtils.write(store);
    if (!stored) {
        logFailure(kArea, QStringLiteral("Failed to store the profile: "), stored.error());
        co_return stored.error();
    }
    logSuccess(kArea, QStringLiteral("upsertDefaultProfile: saved"));
    co_return saved;
}

} // namespace mavunt::api
