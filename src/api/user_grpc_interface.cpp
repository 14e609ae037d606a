/*
 * Looks up, follows and blocks users through the main service and brings the local user rows in
 * line with the answers. searchUsers() is the hub: it deletes rows the server no longer returns,
 * stores the users it did return with a fetch stamp, and announces loading and deletion.
 * findOrFetchJUsers() puts a freshness test in front of it, while a successful follow or unfollow
 * runs it afterwards to refresh the users concerned. Blocking and unblocking change nothing
 * locally.
 */
#include "api/user_grpc_interface.h"

#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/queries/user_queries.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"

#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>

namespace mavunt::api {

namespace {

constexpr QLatin1StringView kArea{UserGrpcInterface::kArea};

// Tells whether a stored row is recent enough to be used without asking the server. The limit is
// inclusive: a row exactly kFreshForMs old is fresh, one a millisecond older is stale. A stamp
// later than now gives a negative age and so counts as fresh.
bool isFresh(const std::optional<core::Instant>& fetchedAt, const core::Instant& now) {
    // A row never stamped counts as stamped at the epoch.
    const qint64 stampedMs = fetchedAt ? fetchedAt->millis() : 0;
    return now.millis() - stampedMs <= UserGrpcInterface::kFreshForMs;
}

// A database that is not there looks the same to callers as a row that is not stored, so they go
// on to the server instead of failing.
std::optional<db::RUser> storedUser(const db::RealmUtils& rows, const QString& id) {
    const db::Database* database = rows.realm();
    if (!database)
        return std::nullopt;
    return database->find<db::RUser>(id);
}

// Several rows may come back for one hash; the callers here use the first and must check for an
// empty list before they do.
std::vector<db::RUser> storedUsersWithHash(const db::RealmUtils& rows, const QString& hash) {
    const db::Database* database = rows.realm();
    if (!database)
        return {};
    return database->objects(db::queries::usersByPhoneNumberHash(hash));
}

// Completes when the write has ended, so a caller can announce the deletion only after it
// succeeded.
QCoro::Task<core::Status> removeStoredUser(db::RealmUtils& rows, QString id) {
    const db::RealmUtils::Body remove = [id](db::WriteTxn& txn) { txn.removeByKey<db::RUser>(id); };
    co_return co_await rows.write(remove);
}

// An empty list sends no event, so a search by phone number hashes alone shows no loading state.
void setLoading(const WrapperContext& context, const QStringList& ids, bool loading) {
    if (ids.isEmpty())
        return;
    context.notifyState([&](CallEvents& events) { events.usersLoading(ids, loading); });
}

void noteDeletedUser(const WrapperContext& context, const QString& id) {
    context.notifyState([&](CallEvents& events) { events.userDeleted(id); });
}

} // namespace

// Only emptiness is tested: a name made of a single space counts as filled in.
bool UserGrpcInterface::isProfileComplete(const models::JProfile& profile) {
    return !profile.handle().isEmpty() && !profile.name().isEmpty();
}

// Asks the server for users by id, by phone number hash or both. After a successful reply it first
// removes stored users that were asked for and not returned, then stores the returned ones. A
// failure at any step gives an empty user list with the error, but removals already done stay
// done.
QCoro::Task<TSearchUsersRes> UserGrpcInterface::searchUsers(QStringList userIds,
                                                            QStringList phoneNumberHashes) {
    SearchUsersRequest request;
    appendAll(request.mutable_uuids(), userIds);
    appendAll(request.mutable_phonenumberhashes(), phoneNumberHashes);
    logRequest(kArea, QStringLiteral("searchUsers: "), request);

    setLoading(m_context, userIds, true);
    core::Result<SearchUsersResponse> response =
        co_await callMainService(m_context, methods::searchUsers, std::move(request));
    // Cleared straight after the await and ahead of every return below, so a failed or refused
    // search does not leave the users marked as loading.
    setLoading(m_context, userIds, false);
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to search users: "), response.error());
        co_return TSearchUsersRes{{}, response.error()};
    }
    if (!response->success()) {
        logDebug(kArea, QStringLiteral("searchUsers: the server said no"));
        co_return TSearchUsersRes{
            {}, core::Error::make(core::errc::kFailedPrecondition, QStringLiteral("refused"))};
    }
    const auto& answered = response->users();

    // Asked for by id and left out of a shorter or longer answer: the server no longer has them.
    // An answer of the same length is trusted as it is, even when its ids differ.
    if (!userIds.isEmpty() && answered.size() != userIds.size()) {
        // Asked for a, b and c and answered with a and c, the sizes are 3 and 2, so each id is
        // looked up in the answer and b is the one found missing.
        for (const QString& id : userIds) {
            const std::string wanted = toStd(id);
            const bool returned =
                std::any_of(answered.begin(), answered.end(),
                            [&](const PUser& user) { return user.id() == wanted; });
            // An id without a local row has nothing to delete, so no deletion is announced for it
            // either.
            if (returned || !storedUser(m_context.realmUtils, id))
                continue;
            const core::Status removed = co_await removeStoredUser(m_context.realmUtils, id);
            if (!removed) {
                logFailure(kArea,
                           QStringLiteral("Failed to delete a user the server no longer has: "),
                           removed.error());
                // Stops at the first failed removal, before the returned users are stored.
                co_return TSearchUsersRes{{}, removed.error()};
            }
            // Announced only once the row is gone, so listeners do not hear of a deletion that
            // failed.
            noteDeletedUser(m_context, id);
        }
    }
    // Unlike the ids, the hashes are checked whatever the size of the answer. A hash missing from
    // it while a local row still carries it means that row is to be removed.
    for (const QString& hash : phoneNumberHashes) {
        const std::string wanted = toStd(hash);
        const bool returned = std::any_of(answered.begin(), answered.end(), [&](const PUser& user) {
            return user.phonenumberhash() == wanted;
        });
        if (returned)
            continue;
        const std::vector<db::RUser> rows = storedUsersWithHash(m_context.realmUtils, hash);
        if (rows.empty())
            continue;
        // The row gives the user id, which both the removal and the deletion event need; the hash
        // alone would serve neither.
        const QString id = rows.front().id;
        const core::Status removed = co_await removeStoredUser(m_context.realmUtils, id);
        if (!removed) {
            logFailure(kArea, QStringLiteral("Failed to delete a user the server no longer has: "),
                       removed.error());
            co_return TSearchUsersRes{{}, removed.error()};
        }
        noteDeletedUser(m_context, id);
    }

    // Read after the reply has come, so the stamp reflects when the data arrived, and shared by
    // all users of this answer.
    const core::Instant now = m_context.clock().now();
    std::vector<PUser> users;
    // Users without an id are left out, because rows are found and removed by id.
    for (const PUser& user : answered) {
        if (!user.id().empty())
            users.push_back(user);
    }
    core::Result<QList<models::JUser>> stored =
        co_await storeUsers(m_context.realmUtils, std::move(users), now);
    if (!stored) {
        logFailure(kArea, QStringLiteral("Failed to store the users found: "), stored.error());
        co_return TSearchUsersRes{{}, stored.error()};
    }
    logSuccess(kArea, QStringLiteral("searchUsers: %1 user(s)").arg(stored->size()));
    // An absent error is what marks success: a search that found nobody gives an empty list and no
    // error.
    co_return TSearchUsersRes{std::move(stored.value()), std::nullopt};
}

// Serves users from local rows while they are fresh and asks the server for the others in one
// search. Ids take precedence: the hashes are looked at only when the id list is empty, and with
// both empty the result is empty. The list does not follow the order of the request, since fresh
// users come first and fetched ones after them.
QCoro::Task<FindOrFetchJUsersResult>
UserGrpcInterface::findOrFetchJUsers(QStringList uuids, QStringList phoneNumberHashes) {
    // One "now" for every age test and stamp of this call.
    const core::Instant now = m_context.clock().now();
    // cached collects every stored user that can be read, fresh or stale, while result takes the
    // fresh and the fetched ones. With a fresh and b stale, cached is [a, b] and result is [a]
    // until b is fetched.
    QList<models::JUser> cached;
    QList<models::JUser> result;

    if (!uuids.isEmpty()) {
        QStringList toFetch;
        for (const QString& id : uuids) {
            if (id.isEmpty())
                continue;
            const std::optional<db::RUser> row = storedUser(m_context.realmUtils, id);
            // A missing row is turned into a failed result, so that it and an unreadable row take
            // the same path below.
            core::Result<models::JUser> user =
                row ? models::JUser::fromRealm(*row)
                    : core::Result<models::JUser>::failure(core::errc::kNotStored);
            if (!user) {
                // Not stored, or a row that cannot be read back: fetch it anew.
                toFetch.append(id);
                continue;
            }
            cached.append(user.value());
            // The row can be read here without a test: had it been missing, the failed result
            // would have ended this round of the loop.
            if (isFresh(row->fetchedAt, now)) {
                result.append(user.value());
                continue;
            }
            // Stamped before the fetch, so that a server that cannot be reached is not asked
            // again for this user within the next three minutes.
            const db::RealmUtils::Body stamp = [id, now](db::WriteTxn& txn) {
                // Changes the stamp alone, so the stale data stays in the row for use if the fetch
                // brings nothing.
                txn.modify<db::RUser>(id, [now](db::RUser& stale) { stale.fetchedAt = now; });
            };
            const core::Status stamped = co_await m_context.realmUtils.write(stamp);
            if (!stamped) {
                core::sentryUtils.report(kArea, QStringLiteral("findOrFetchJUsers failed"),
                                         stamped.error().toString());
                // A failed stamp ends the whole look-up with an empty result, and the users
                // collected so far are dropped with it. The error reaches the report, not the
                // caller.
                co_return FindOrFetchJUsersResult{};
            }
            toFetch.append(id);
        }
        if (!toFetch.isEmpty()) {
            const QStringList noHashes;
            // The error of the search is not passed on: a failed one adds no users, and the choice
            // at the end decides what the caller gets.
            TSearchUsersRes fetched = co_await searchUsers(toFetch, noHashes);
            result.append(fetched.users);
        }
    } else if (!phoneNumberHashes.isEmpty()) {
        QStringList toFetch;
        for (const QString& hash : phoneNumberHashes) {
            const std::vector<db::RUser> rows = storedUsersWithHash(m_context.realmUtils, hash);
            core::Result<models::JUser> user =
                rows.empty() ? core::Result<models::JUser>::failure(core::errc::kNotStored)
                             : models::JUser::fromRealm(rows.front());
            if (!user) {
                toFetch.append(hash);
                continue;
            }
            cached.append(user.value());
            // A stale row found by hash is not stamped ahead of the fetch, unlike one found by id,
            // so it stays stale if the search fails.
            if (isFresh(rows.front().fetchedAt, now))
                result.append(user.value());
            else
                toFetch.append(hash);
        }
        if (!toFetch.isEmpty()) {
            const QStringList noIds;
            TSearchUsersRes fetched = co_await searchUsers(noIds, toFetch);
            // The stored copies are used at the end only if result is still empty. With one fresh
            // user and one whose fetch failed, the caller gets the fresh one alone.
            result.append(fetched.users);
        }
    }
    // When the server gave nothing new, stale stored copies are better than nothing.
    co_return FindOrFetchJUsersResult{result.isEmpty() ? cached : result};
}

// Finds one user by handle on the server and stores it. No local row is tried first, so each call
// makes a request.
QCoro::Task<core::Result<models::JUser>> UserGrpcInterface::getUserWithHandle(QString handle) {
    GetUserWithHandleRequest request;
    request.set_handletosearch(toStd(handle));
    logRequest(kArea, QStringLiteral("getUserWithHandle: "), request);
    core::Result<GetUserWithHandleResponse> response =
        co_await callMainService(m_context, methods::getUserWithHandle, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to get the user with a handle: "),
                   response.error());
        co_return response.error();
    }
    // A reply without a user reads as one with an empty id, so this single test covers a refusal
    // and a missing user, and both give "not found".
    if (!response->success() || response->user().id().empty())
        co_return core::Error::make(core::errc::kNotFound,
                                    QStringLiteral("the server found no user with the handle"));
    // No fetch stamp: the row stays stale until a search refreshes it.
    std::vector<PUser> found{response->user()};
    core::Result<QList<models::JUser>> stored =
        co_await storeUsers(m_context.realmUtils, std::move(found), std::nullopt);
    // The store may succeed and still give back no user; front() below needs one, so that case
    // becomes an error as well.
    if (!stored || stored->isEmpty()) {
        const core::Error error =
            stored ? core::Error::make(core::errc::kNotStored) : stored.error();
        logFailure(kArea, QStringLiteral("Failed to store the user with a handle: "), error);
        co_return error;
    }
    logSuccess(kArea, QStringLiteral("getUserWithHandle: found"));
    co_return stored->front();
}

// Without a user id the field is left unset in the request, and the answer is then treated as the
// signed-in user's own list.
QCoro::Task<core::Result<QList<models::JUser>>>
UserGrpcInterface::getFriends(std::optional<QString> userId) {
    GetFriendsRequest request;
    if (userId)
        request.set_userid(toStd(*userId));
    logRequest(kArea, QStringLiteral("getFriends: "), request);
    core::Result<GetFriendsResponse> response =
        co_await callMainService(m_context, methods::getFriends, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to get friends: "), response.error());
        co_return response.error();
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server gave no friends"));
    // No friends is a success, not an error; it returns before the store and the event.
    if (response->users().empty())
        co_return QList<models::JUser>{};

    std::vector<PUser> users(response->users().begin(), response->users().end());
    core::Result<QList<models::JUser>> stored =
        co_await storeUsers(m_context.realmUtils, std::move(users), m_context.clock().now());
    if (!stored) {
        logFailure(kArea, QStringLiteral("Failed to store friends: "), stored.error());
        co_return stored.error();
    }
    // Only the signed-in user's own list is announced. Friends of another user are stored and
    // returned without the event, so they are not taken for one's own.
    if (!userId || *userId == m_context.signedInUid())
        m_context.notifyState([&](CallEvents& events) { events.friendsFetched(stored.value()); });
    logSuccess(kArea, QStringLiteral("getFriends: %1 friend(s)").arg(stored->size()));
    co_return stored.value();
}

// Returns the blocked profiles and stores each one on the way. The server is asked every time, as
// no local copy is read first.
QCoro::Task<core::Result<QList<models::JProfile>>> UserGrpcInterface::getBlockedProfiles() {
    GetBlockedProfilesRequest request;
    logRequest(kArea, QStringLiteral("getBlockedProfiles: "), request);
    core::Result<GetBlockedProfilesResponse> response =
        co_await callMainService(m_context, methods::getBlockedProfiles, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to get blocked profiles: "), response.error());
        co_return response.error();
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server gave no blocked profiles"));
    QList<models::JProfile> profiles;
    for (const PProfile& proto : response->profiles()) {
        const models::JProfile profile = models::JProfile::fromProto(proto, m_context.realmUtils);
        profiles.append(profile);
        const db::RProfile row = profile.toRealm();
        // Each profile gets a write of its own. If the second of three fails, the first stays
        // stored, the third is not reached and the caller gets the error instead of a partial
        // list.
        const db::RealmUtils::Body store = [row](db::WriteTxn& txn) { txn.addOrUpdate(row); };
        const core::Status stored = co_await m_context.realmUtils.write(store);
        if (!stored) {
            logFailure(kArea, QStringLiteral("Failed to store a blocked profile: "),
                       stored.error());
            co_return stored.error();
        }
    }
    logSuccess(kArea, QStringLiteral("getBlockedProfiles: %1 profile(s)").arg(profiles.size()));
    co_return profiles;
}

// Passes the block on to the server and leaves the local rows alone; a caller that shows blocked
// profiles has to fetch them again.
QCoro::Task<core::Status> UserGrpcInterface::blockProfiles(QStringList profileIds) {
    BlockProfilesRequest request;
    appendAll(request.mutable_profileids(), profileIds);
    logRequest(kArea, QStringLiteral("blockProfiles: "), request);
    core::Result<BlockProfilesResponse> response =
        co_await callMainService(m_context, methods::blockProfiles, std::move(request));
    if (!response) {
        logDebug(kArea, QStringLiteral("grpcErr: ") + response.error().toString());
        co_return response.error();
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not block the profiles"));
    co_return core::Status();
}

// Mirrors blockProfiles(): success means the server agreed, and a stored copy of the profile is
// neither removed nor changed here.
QCoro::Task<core::Status> UserGrpcInterface::unBlockProfiles(QStringList profileIds) {
    UnblockProfilesRequest request;
    appendAll(request.mutable_profileids(), profileIds);
    logRequest(kArea, QStringLiteral("unBlockProfiles: "), request);
    core::Result<UnblockProfilesResponse> response =
        co_await callMainService(m_context, methods::unblockProfiles, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to unblock profiles: "), response.error());
        co_return response.error();
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not unblock the profiles"));
    co_return core::Status();
}

namespace {

// The followed user first, then the signed-in user; one id when they are the same.
QStringList followRefreshIds(const WrapperContext& context, const QString& userId) {
    QStringList ids{userId};
    const QString me = context.signedInUid();
    // With nobody signed in the id is empty and is left out, so the search is not sent an empty
    // id.
    if (!me.isEmpty() && me != userId)
        ids.append(me);
    return ids;
}

} // namespace

// Follows a user and, once the server agrees, fetches that user and the signed-in one anew before
// returning, so the caller can read refreshed rows.
QCoro::Task<core::Status> UserGrpcInterface::followUser(QString userId, QString message) {
    FollowUserRequest request;
    request.set_userid(toStd(userId));
    request.set_message(toStd(message));
    logRequest(kArea, QStringLiteral("followUser: "), request);
    core::Result<FollowUserResponse> response =
        co_await callMainService(m_context, methods::followUser, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to follow a user: "), response.error());
        co_return response.error();
    }
    if (response->success()) {
        // The result of this search is dropped: the follow has already happened on the server, and
        // a failed refresh must not make it look undone.
        const QStringList refreshed = followRefreshIds(m_context, userId);
        const QStringList noHashes;
        (void)co_await searchUsers(refreshed, noHashes);
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not follow the user"));
    co_return core::Status();
}

QCoro::Task<core::Status> UserGrpcInterface::unfollowUser(QString userId) {
    UnfollowUserRequest request;
    request.set_userid(toStd(userId));
    logRequest(kArea, QStringLiteral("unfollowUser: "), request);
    core::Result<UnfollowUserResponse> response =
        co_await callMainService(m_context, methods::unfollowUser, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to unfollow a user: "), response.error());
        co_return response.error();
    }
    if (response->success()) {
        // Times the refresh alone; the unfollow call itself has already been answered by now.
        QElapsedTimer refresh;
        refresh.start();
        const QStringList refreshed = followRefreshIds(m_context, userId);
        const QStringList noHashes;
        (void)co_await searchUsers(refreshed, noHashes);
        logDebug(kArea, QStringLiteral("unfollowUser: %1ms").arg(refresh.elapsed()));
    }
    // Reached after the refresh as well; a refused unfollow skipped the refresh and leaves here
    // with an error.
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not unfollow the user"));
    co_return core::Status();
}

// Asks the server each time and keeps nothing. The result has three outcomes, blocked, not blocked
// and unknown, so callers must check for an error before reading the value.
QCoro::Task<core::Result<bool>> UserGrpcInterface::isBlockedProfile(QString profileId) {
    IsBlockedProfileRequest request;
    request.set_profileid(toStd(profileId));
    logRequest(kArea, QStringLiteral("isBlockedProfile: "), request);
    core::Result<IsBlockedProfileResponse> response =
        co_await callMainService(m_context, methods::isBlockedProfile, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to ask whether a profile is blocked: "),
                   response.error());
        co_return response.error();
    }
    // An unset flag reads as false, so a refusal has to be sorted out first or it would pass for
    // "not blocked".
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not say"));
    co_return response->isblocked();
}

} // namespace mavunt::api
