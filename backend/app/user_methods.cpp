// Users: look-up, friends, follows, blocks, the profile, the configuration and bans.
#include "app_service.h"
#include "message_rules.h"
#include "user_views.h"

#include "user.pb.h"

#include <QSet>

namespace mavunt::backend::app {

namespace {

// Bounds the users in one answer. SearchUsers collects its matches first and compares their number
// with this to tell whether there are more.
constexpr int kMaxSearchResults = 100;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// A picture of the profile as it is stored: none (an empty address clears it) or the backend's own
// link, made for the caller, to an object the caller may read. Every participant's program loads
// a profile's pictures, so an address anywhere else would have it ask an outside host, or a port
// on its own computer, whenever the profile shows.
std::optional<std::string> ownPicture(AppData& data, const AppCall& call, const std::string& url) {
    // An empty string is a value here, not a refusal: UpsertProfile stores it and so clears the
    // picture. Only nullopt means refused, and the two must stay distinct.
    if (url.empty())
        return std::string();
    const auto object = objectOfDownloadUrl(data, text(url));
    if (!object || !data.server().rules().canReadObject(call.caller, *object))
        return std::nullopt;
    // The link is made anew from the object, so the text the client sent is never what the profile
    // keeps.
    return data.server().storage().downloadUrl(*object, call.uid()).toStdString();
}

} // namespace

void registerUserMethods(AppService& service) {
    // The handlers below keep references to the data and the rate limits after this function
    // returns, so both must live as long as the service can call them.
    AppData& data = service.data();
    RateLimits& rates = service.rates();

    service.unary<SearchUsersRequest, SearchUsersResponse>(
        "/ApiService/SearchUsers", Access::SignedIn,
        [&data](const AppCall& call, const SearchUsersRequest& req, SearchUsersResponse& res) {
            // Shared by both loops, so that a user found by id and again by phone number is listed
            // once.
            QSet<QString> seen;
            QList<Account> found;
            for (const std::string& id : req.uuids()) {
                const QString uid = text(id);
                if (seen.contains(uid))
                    continue;
                // Marked before the look-up, so an id that is unknown or hidden is not looked up
                // again when the request repeats it.
                seen.insert(uid);
                // An account that is missing or not visible to the caller is left out without a
                // word; the answer does not tell which it was.
                if (auto account = data.account(uid); account && visibleTo(*account, call.uid()))
                    found.append(std::move(*account));
            }
            // One hash may lead to several accounts, and several hashes to the same one, so here
            // the check is on the account's uid rather than on the hash.
            for (const std::string& hash : req.phonenumberhashes()) {
                for (Account& account : data.accountsByPhoneNumberHash(text(hash))) {
                    if (seen.contains(account.uid()) || !visibleTo(account, call.uid()))
                        continue;
                    seen.insert(account.uid());
                    found.append(std::move(account));
                }
            }
            res.set_success(true);
            // With 130 matches the first 100 are sent and this is true; with exactly 100 it is
            // false.
            res.set_hasmore(found.size() > kMaxSearchResults);
            // Views are built only for the users that are sent. Matches by id were collected
            // first, so the cut falls on matches by phone number before them.
            for (qsizetype i = 0; i < found.size() && i < kMaxSearchResults; ++i)
                *res.add_users() = userView(data, found[i], call.uid());
            return grpc::Status::OK;
        });

    service.unary<GetFriendsRequest, GetFriendsResponse>(
        "/ApiService/GetFriends", Access::SignedIn,
        [&data](const AppCall& call, const GetFriendsRequest& req, GetFriendsResponse& res) {
            // An empty user id asks for the caller's own friends. Whoever's list it is, visibility
            // below is judged for the caller, not for the owner of the list.
            const QString of = req.userid().empty() ? call.uid() : text(req.userid());
            res.set_success(true);
            for (const QString& uid : data.friendsOf(of)) {
                if (auto account = data.account(uid); account && visibleTo(*account, call.uid()))
                    *res.add_users() = userView(data, *account, call.uid());
            }
            return grpc::Status::OK;
        });

    service.unary<GetBlockedProfilesRequest, GetBlockedProfilesResponse>(
        "/ApiService/GetBlockedProfiles", Access::SignedIn,
        [&data](const AppCall& call, const GetBlockedProfilesRequest&,
                GetBlockedProfilesResponse& res) {
            res.set_success(true);
            // A blocked profile whose account is no longer found is left out here, while
            // IsBlockedProfile still answers true for it, because that compares ids alone.
            for (const QString& profileId : data.blockedProfileIds(call.uid())) {
                if (const auto account = data.accountByProfileId(profileId))
                    *res.add_profiles() = publicProfile(*account);
            }
            return grpc::Status::OK;
        });

    service.unary<BlockProfilesRequest, BlockProfilesResponse>(
        "/ApiService/BlockProfiles", Access::SignedIn,
        [&data](const AppCall& call, const BlockProfilesRequest& req, BlockProfilesResponse& res) {
            // May be empty; the check against one's own profile is then skipped.
            const auto me = data.account(call.uid());
            QStringList ids;
            for (const std::string& id : req.profileids()) {
                // The form is checked before the look-up, and matters beyond it: the id becomes a
                // segment of the record's path below.
                const QString profileId = text(id);
                // All or nothing: an unknown profile, or one's own, blocks none.
                if (!cloud::DocPath::isValidSegment(profileId) ||
                    !data.accountByProfileId(profileId)) {
                    res.set_success(false);
                    res.set_error(EE_USER_BLOCK_PROFILES_FAILED_TO_FIND_USERS_BY_PROFILE_IDS_IN_DB);
                    return grpc::Status::OK;
                }
                if (me && me->profileId() == profileId) {
                    res.set_success(false);
                    res.set_error(EE_INVALID_PARAMS);
                    return grpc::Status::OK;
                }
                // Only collected here. Writing inside this loop would leave the first profiles
                // blocked when a later one is refused.
                ids.append(profileId);
            }
            // The path consists of the caller and the profile, so an id listed twice, or one
            // blocked earlier, leads to the same record rather than to a second one.
            for (const QString& profileId : ids) {
                const core::DocMap record{{QStringLiteral("profileId"), profileId},
                                          {QStringLiteral("createdAt"), core::Instant::nowUtc()}};
                if (auto status = data.putRecord(
                        QStringLiteral("accounts/%1/blocked/%2").arg(call.uid(), profileId),
                        record);
                    !status)
                    return internalError(status.error());
            }
            res.set_success(true);
            return grpc::Status::OK;
        });

    service.unary<UnblockProfilesRequest, UnblockProfilesResponse>(
        "/ApiService/UnblockProfiles", Access::SignedIn,
        [&data](const AppCall& call, const UnblockProfilesRequest& req,
                UnblockProfilesResponse& res) {
            for (const std::string& id : req.profileids()) {
                const QString profileId = text(id);
                // Unlike blocking, a malformed id is skipped and the others still go through.
                // Whether the profile exists is not asked, so that a block can be lifted after its
                // account is gone.
                if (!cloud::DocPath::isValidSegment(profileId))
                    continue;
                // The first delete that fails ends the call, and the ids after it are not tried.
                if (auto status = data.deleteRecord(
                        QStringLiteral("accounts/%1/blocked/%2").arg(call.uid(), profileId));
                    !status)
                    return internalError(status.error());
            }
            res.set_success(true);
            return grpc::Status::OK;
        });

    service.unary<IsBlockedProfileRequest, IsBlockedProfileResponse>(
        "/ApiService/IsBlockedProfile", Access::SignedIn,
        [&data](const AppCall& call, const IsBlockedProfileRequest& req,
                IsBlockedProfileResponse& res) {
            const QString profileId = text(req.profileid());
            // Only an empty id is refused. The id is compared with the caller's list and never put
            // into a path, so its form needs no check; an unknown profile that is not on the list
            // is simply not blocked.
            if (profileId.isEmpty()) {
                res.set_success(false);
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            res.set_success(true);
            res.set_isblocked(data.blockedProfileIds(call.uid()).contains(profileId));
            return grpc::Status::OK;
        });

    service.unary<FollowUserRequest, FollowUserResponse>(
        "/ApiService/FollowUser", Access::SignedIn,
        [&data, &rates](const AppCall& call, const FollowUserRequest& req,
                        FollowUserResponse& res) {
            // Asked before the input is checked, so refused follows go through the limit too.
            if (!rates.follows.admit(call.uid()))
                return tooManyRequests();
            const QString target = text(req.userid());
            // Set to failure up front, so the refusals below need only name their error; it turns
            // true once the record is written.
            res.set_success(false);
            // Nobody follows themselves. The message is optional: only its length is bounded,
            // counted in UTF-16 units.
            if (target.isEmpty() || target == call.uid() ||
                text(req.message()).size() > limits::kLongTextLength) {
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            const auto account = data.account(target);
            // A hidden account gets the same answer as a missing one, so the caller does not learn
            // that it exists.
            if (!account || !visibleTo(*account, call.uid())) {
                res.set_error(EE_USER_NOT_FOUND);
                return grpc::Status::OK;
            }
            const core::DocMap record{{QStringLiteral("follower"), call.uid()},
                                      {QStringLiteral("followee"), target},
                                      {QStringLiteral("message"), text(req.message())},
                                      {QStringLiteral("createdAt"), core::Instant::nowUtc()}};
            // One record for each pair of follower and followee: following the same user again
            // leads to the same path, with the new message and time.
            if (auto status = data.putRecord(
                    QStringLiteral("accounts/%1/following/%2").arg(call.uid(), target), record);
                !status)
                return internalError(status.error());
            res.set_success(true);
            return grpc::Status::OK;
        });

    service.unary<UnfollowUserRequest, UnfollowUserResponse>(
        "/ApiService/UnfollowUser", Access::SignedIn,
        [&data, &rates](const AppCall& call, const UnfollowUserRequest& req,
                        UnfollowUserResponse& res) {
            // Unfollowing counts with following: together they could flip a follow at will.
            if (!rates.follows.admit(call.uid()))
                return tooManyRequests();
            const QString target = text(req.userid());
            // Here only the form is checked, because the target goes into the path. Requiring the
            // account, as FollowUser does, would keep a follow of a user who is gone or hidden
            // from being undone.
            if (!cloud::DocPath::isValidSegment(target)) {
                res.set_success(false);
                return grpc::Status::OK;
            }
            if (auto status = data.deleteRecord(
                    QStringLiteral("accounts/%1/following/%2").arg(call.uid(), target));
                !status)
                return internalError(status.error());
            res.set_success(true);
            return grpc::Status::OK;
        });

    service.unary<GetUserWithHandleRequest, GetUserWithHandleResponse>(
        "/ApiService/GetUserWithHandle", Access::SignedIn,
        [&data](const AppCall& call, const GetUserWithHandleRequest& req,
                GetUserWithHandleResponse& res) {
            const auto account = data.accountByHandle(text(req.handletosearch()));
            // As in FollowUser, a hidden account answers exactly like an unknown handle.
            if (!account || !visibleTo(*account, call.uid())) {
                res.set_success(false);
                res.set_error(EE_USER_NOT_FOUND);
                return grpc::Status::OK;
            }
            res.set_success(true);
            *res.mutable_user() = userView(data, *account, call.uid());
            return grpc::Status::OK;
        });

    service.unary<UpsertProfileRequest, UpsertProfileResponse>(
        "/ApiService/UpsertProfile", Access::SignedIn,
        [&data](const AppCall& call, const UpsertProfileRequest& req, UpsertProfileResponse& res) {
            // The changes below are made on this object and reach the store only with saveAccount
            // at the end, so every earlier return leaves the stored profile alone.
            auto account = data.account(call.uid());
            if (!account) {
                res.set_success(false);
                res.set_error(EE_USER_UPSERT_PROFILE_USER_NOT_FOUND);
                return grpc::Status::OK;
            }
            const PProfile::ForUpsert& in = req.defaultprofile();
            // Checked before anything changes: a refused address leaves the profile as it was.
            std::optional<std::string> photo, thumbnail, cover;
            // Each picture has three cases: not sent, its optional stays empty and the stored one
            // is kept; sent empty, it holds "" and clears the picture; sent as a link, it holds
            // the renewed link. The assignments inside the condition both keep the result and test
            // it, and the first refused picture ends the call.
            if ((in.has_profileimgurl() && !(photo = ownPicture(data, call, in.profileimgurl()))) ||
                (in.has_thumbnailimgurl() &&
                 !(thumbnail = ownPicture(data, call, in.thumbnailimgurl()))) ||
                (in.has_coverimgurl() && !(cover = ownPicture(data, call, in.coverimgurl()))))
                return invalidParams(
                    QStringLiteral("a profile picture is a link to this backend's storage"));
            // Points into the account, so what is set here is what settleRegistration and
            // saveAccount see. The account must not be moved or replaced while this is in use.
            PProfile* profile = account->user.mutable_defaultprofile();
            // A field that was not sent keeps its stored value, while one sent empty overwrites
            // it. Testing for emptiness instead of presence would make it impossible to clear a
            // field.
            if (in.has_givenname())
                profile->set_givenname(in.givenname());
            if (in.has_familyname())
                profile->set_familyname(in.familyname());
            if (in.has_gender())
                profile->set_gender(in.gender());
            if (in.has_description())
                profile->set_description(in.description());
            if (photo)
                profile->set_profileimgurl(*photo);
            if (thumbnail)
                profile->set_thumbnailimgurl(*thumbnail);
            if (cover)
                profile->set_coverimgurl(*cover);
            // The request's public e-mail is stored in the profile's plain email field.
            if (in.has_publicemail())
                profile->set_email(in.publicemail());
            if (in.has_publicphonenumber())
                profile->set_publicphonenumber(in.publicphonenumber());
            if (in.has_linkedinid())
                profile->set_linkedinid(in.linkedinid());
            if (in.has_companyname())
                profile->set_companyname(in.companyname());
            if (in.has_companyposition())
                profile->set_companyposition(in.companyposition());
            // Composed from the merged profile, so it must follow both name fields: a request that
            // sends only a given name is joined with the family name already stored.
            profile->set_name(
                composeName(text(profile->givenname()), text(profile->familyname())).toStdString());
            // Runs after the fields are merged, so a position or company stored earlier counts
            // too, and the line replaces a description sent in the same request.
            if (req.genaiprofile()) {
                // The generated profile: a deterministic line from what the user gave.
                const QString position = text(profile->companyposition()).trimmed();
                const QString company = text(profile->companyname()).trimmed();
                // "Baker" and "Corner Shop" give "Baker at Corner Shop."; a company alone gives
                // "Working at Corner Shop."; a position alone gives "Baker."; neither gives
                // "Working."
                QString line = position.isEmpty() ? QStringLiteral("Working") : position;
                if (!company.isEmpty())
                    line += QStringLiteral(" at ") + company;
                profile->set_description((line + QLatin1Char('.')).toStdString());
                // A fresh id for each call, returned to the client only; nothing is stored under
                // it here.
                res.set_aigendocid(AppData::newId().toStdString());
            }
            // Stands between the merge and the save: it has to see the new fields, and what it
            // changes in the account must be saved with them.
            settleRegistration(*account);
            *account->user.mutable_updatedat() = toTimestamp(core::Instant::nowUtc());
            // The profile is answered only after this succeeds, so the client is never shown
            // values that were not stored.
            if (auto status = data.saveAccount(*account); !status)
                return internalError(status.error());
            res.set_success(true);
            *res.mutable_profile() = *profile;
            return grpc::Status::OK;
        });

    service.unary<UpsertUserConfigRequest, UpsertUserConfigResponse>(
        "/ApiService/UpsertUserConfig", Access::SignedIn,
        [&data](const AppCall& call, const UpsertUserConfigRequest& req,
                UpsertUserConfigResponse& res) {
            auto account = data.account(call.uid());
            if (!account || !req.has_config()) {
                res.set_success(false);
                // With both missing, the missing account is the error that is named.
                res.set_error(account ? EE_INVALID_PARAMS : EE_USER_NOT_FOUND);
                return grpc::Status::OK;
            }
            // Merged like the profile: a setting that was not sent keeps its stored value, and the
            // answer carries the whole configuration, not only what changed.
            PConfig* config = account->user.mutable_config();
            if (req.config().has_systemnoti())
                config->set_systemnoti(req.config().systemnoti());
            if (req.config().has_chatallowstatus())
                config->set_chatallowstatus(req.config().chatallowstatus());
            if (auto status = data.saveAccount(*account); !status)
                return internalError(status.error());
            res.set_success(true);
            *res.mutable_config() = *config;
            return grpc::Status::OK;
        });

    service.unary<IsBannedRequest, IsBannedResponse>(
        "/ApiService/IsBanned", Access::SignedIn,
        [&data](const AppCall& call, const IsBannedRequest&, IsBannedResponse& res) {
            const auto account = data.account(call.uid());
            // The question itself succeeds even when the caller has no account; that answers as
            // not banned.
            res.set_success(true);
            res.set_isbanned(account && account->isBanned());
            if (account && account->isBanned()) {
                // A ban without an end leaves this field unset, so the client must test for its
                // presence. The reason is sent either way.
                if (account->banEndsAt)
                    *res.mutable_endsat() = toTimestamp(*account->banEndsAt);
                res.set_reason(account->banReason.toStdString());
            }
            return grpc::Status::OK;
        });
}

} // namespace mavunt::backend::app
