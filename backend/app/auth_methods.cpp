// Sign-in, configuration, handles, sign-out and withdrawal.
#include "app_service.h"
#include "sign_in_codes.h"
#include "user_views.h"

#include "auth.pb.h"

#include "core/logger.h"
#include "l10n/message_lookup.h"

#include <QHash>
#include <QRegularExpression>
#include <QVersionNumber>

#include <cstring>

namespace mavunt::backend::app {

namespace {

// Thirty days in microseconds, the unit addMicros() takes: 30 * 24 * 3600 = 2,592,000 seconds,
// times 1,000,000. The LL suffix matters, since the product does not fit in 32 bits.
constexpr qint64 kWithdrawalGraceMicros = 30LL * 24 * 3600 * 1000000;

// The client's ID rule: "." and "_" neither first, last nor next to each other.
const QRegularExpression
    kHandleRule(QStringLiteral("^(?![._])(?!.*[._]{2})[a-z0-9._]{4,15}(?<![._])$"));
const QRegularExpression kEmailRule(QStringLiteral("^[^@\\s/]+@[^@\\s/]+\\.[^@\\s/]+$"));

// The client a sign-in call counts against: its network address (all of loopback is one).
QString clientOf(const AppCall& call) {
    // Both the sign-up rate and the code rate use this key, so a client is counted the same way in
    // both.
    return peerAddressKey(call.call->info().peer);
}

// New accounts count per client address, whatever their e-mail domains: the colleagues of one
// company share a domain and often one machine, while a made-up address makes no account (its
// code is mailed to nobody).
struct SignUpRates {
    // A reference to the service's own limiter, not a copy, so the counts live there and the
    // limiter must outlive the handlers that share this struct.
    RateLimiter& all;

    // Asks without counting, because a sign-in attempt may still fail on a wrong code. Only
    // count() below uses up part of the allowance.
    bool wouldAdmit(const AppCall& call) { return all.wouldAdmit(clientOf(call)); }
    // The verdict is dropped on purpose: by the time this runs the account has been created, and
    // the refusal had its chance in wouldAdmit().
    void count(const AppCall& call) { (void)all.admit(clientOf(call)); }
};

// The subject and body of the code mail, in Korean for a Korean-speaking user and in English for
// everyone else, from the catalogue's texts of the server.
std::pair<QString, QString> codeMail(const QString& languageCode, const QString& code) {
    // A prefix test, so "ko" and "ko-KR" both get Korean; an empty or unknown language code gets
    // English.
    const l10n::MessageLookup& texts = languageCode.startsWith(QLatin1String("ko"))
                                           ? l10n::koreanMessages()
                                           : l10n::englishMessages();
    // The code is the only argument of both texts. If the catalogue lacks one of them,
    // value_or(code) puts the bare code in its place, so the mail still carries what the user has
    // to type.
    const l10n::MessageArgs args{code};
    return {
        texts.message(QStringLiteral("server_sendEmailVerificationCodeTitle"), args).value_or(code),
        texts.message(QStringLiteral("server_sendEmailVerificationCodeBody"), args).value_or(code)};
}

} // namespace

// Registers the handlers on the service. They run long after this function has returned, so the
// pending codes and the sign-up counter are held by shared_ptr in the lambdas, while data and
// server are captured by reference and must outlive the service's handlers.
void registerAuthMethods(AppService& service) {
    // One store for both e-mail methods: a code issued by StartSignInWithEmail can only be
    // redeemed by VerifySignInWithEmail if they share it.
    auto codes = std::make_shared<SignInCodes>();
    AppData& data = service.data();
    BackendServer& server = service.server();
    // New accounts per client address: accounts made in a row would each bring their own
    // per-user rates.
    auto signUps = std::make_shared<SignUpRates>(SignUpRates{service.rates().signUps});

    service.unary<SignInWithSocialRequest, SignInWithSocialResponse>(
        "/ApiService/SignInWithSocial", Access::Open,
        [](const AppCall&, const SignInWithSocialRequest& req, SignInWithSocialResponse& res) {
            // The identity provider's keys are not reachable from here, so no identity token can
            // be verified: refusing is the only safe answer. E-mail sign-in works locally.
            res.set_success(false);
            // The token's content is not looked at; the error only tells an absent token from one
            // that was sent.
            res.set_error(req.appleidtoken().empty() ? EE_INVALID_PARAMS : EE_INVALID_ID_TOKEN);
            return grpc::Status::OK;
        });

    // First half of the e-mail sign-in. The checks run from cheap to costly and all come before
    // issue(), so a malformed address, an unconfirmed withdrawal or an exhausted sign-up rate
    // neither creates a code nor sends a mail.
    service.unary<StartSignInWithEmailRequest, StartSignInWithEmailResponse>(
        "/ApiService/StartSignInWithEmail", Access::Open,
        [&data, &server, signUps, codes](const AppCall& call,
                                         const StartSignInWithEmailRequest& req,
                                         StartSignInWithEmailResponse& res) {
            const QString email = QString::fromStdString(req.email()).trimmed();
            if (!kEmailRule.match(email).hasMatch()) {
                res.set_success(false);
                res.set_error(EE_USER_START_EMAIL_VERIFICATION_INVALID_EMAIL);
                return grpc::Status::OK;
            }
            const auto existing = data.accountByEmail(email);
            if (existing && existing->isWithdrawn() && !req.cancelwithdrawal()) {
                // The account is on its way out; the user must agree to keep it first.
                res.set_success(false);
                // No error code goes with this answer; the flag alone marks the case. The same
                // request sent again with cancelwithdrawal set gets past this check.
                res.set_cancelwithdrawal(true);
                return grpc::Status::OK;
            }
            // No code for a new account the client could not make: nothing is mailed.
            if (!existing && !signUps->wouldAdmit(call)) {
                res.set_success(false);
                res.set_error(EE_TOO_MANY_REQUESTS);
                res.set_islocked(false);
                return grpc::Status::OK;
            }
            // The consent to cancel a withdrawal is stored with the code, and the verify step
            // reads it from there. It therefore has to be given before the code is mailed and
            // cannot be added afterwards.
            const auto issued = codes->issue(email, req.cancelwithdrawal(), clientOf(call));
            if (!issued) {
                res.set_success(false);
                res.set_error(EE_TOO_MANY_REQUESTS);
                // Wrong guesses end a code, never the address.
                res.set_islocked(false);
                return grpc::Status::OK;
            }
            const auto [subject, body] =
                codeMail(QString::fromStdString(req.languagecode()), issued->code);
            server.outbox().send(email, subject, body);
            res.set_success(true);
            // The caller gets the hash and the mailbox gets the code. Verification asks for both,
            // so a code is tied to the sign-in attempt that requested it.
            res.set_hash(issued->hash.toStdString());
            res.set_islocked(false);
            return grpc::Status::OK;
        });

    // Second half of the e-mail sign-in: redeems the code, then creates, restores or simply loads
    // the account, saves it and answers with a custom token. An unknown address makes a new
    // account here, so signing up and signing in are the same call.
    service.unary<VerifySignInWithEmailRequest, VerifySignInWithEmailResponse>(
        "/ApiService/VerifySignInWithEmail", Access::Open,
        [&data, &server, signUps, codes](const AppCall& call,
                                         const VerifySignInWithEmailRequest& req,
                                         VerifySignInWithEmailResponse& res) {
            const QString email = QString::fromStdString(req.email()).trimmed();
            // Asked before the code is used up, so that a refused sign-up may come back later.
            if (!data.accountByEmail(email) && !signUps->wouldAdmit(call)) {
                res.set_success(false);
                res.set_error(EE_TOO_MANY_REQUESTS);
                return grpc::Status::OK;
            }
            const auto pending =
                codes->redeem(QString::fromStdString(req.hash()), email.toLower(),
                              QString::fromStdString(req.verificationcode()), clientOf(call));
            if (!pending) {
                res.set_success(false);
                // Only a missing code has its own error; every other failure of redeem() is
                // reported as too many requests.
                res.set_error(pending.error().code == SignInCodes::kNotFound
                                  ? EE_VERIFICATION_NOT_FOUND
                                  : EE_TOO_MANY_REQUESTS);
                return grpc::Status::OK;
            }
            // Looked up after the code is redeemed, so the decision rests on the account as it
            // stands now and not on what the earlier rate check saw.
            std::optional<Account> account = data.accountByEmail(email);
            if (!account) {
                account = data.newAccount(AppData::newId(), pending->email);
                signUps->count(call);
            } else if (account->isWithdrawn()) {
                // Reached when, for example, a code was requested while the account was active and
                // the account was withdrawn before the code came back. Without the stored consent
                // the withdrawal stands.
                if (!pending->cancelWithdrawal) {
                    res.set_success(false);
                    res.set_error(EE_USER_CHECK_EMAIL_VERIFICATION_INVALID_USER);
                    return grpc::Status::OK;
                }
                // The status from before the withdrawal is not kept, so it is worked out again
                // from the profile: a complete one is valid, an incomplete one goes back to
                // registration.
                account->user.set_status(account->hasCompleteProfile() ? EUS_VALID
                                                                       : EUS_NOT_REGISTERED);
                // Must be cleared along with the status; otherwise the restored account would
                // still carry a completion time for its withdrawal.
                account->withdrawCompleteAt.reset();
            }
            account->user.set_emailverified(true);
            // Taken from every successful sign-in, so the latest answer replaces the earlier one,
            // including a change from true to false.
            account->marketingAgreed = req.ismarketingagreed();
            *account->user.mutable_updatedat() = toTimestamp(core::Instant::nowUtc());
            // Saved before the token is minted, so no token is handed out for an account that was
            // not stored.
            if (auto status = data.saveAccount(*account); !status)
                return internalError(status.error());
            res.set_success(true);
            res.set_customtoken(
                server.tokens()
                    .mint(TokenService::Kind::Custom, Principal{account->uid(), account->email()})
                    .toStdString());
            *res.mutable_user() = userView(data, *account, account->uid());
            return grpc::Status::OK;
        });

    // Open to callers who are not signed in. Each field is read on its own with a fallback, so a
    // missing or partly filled record still gives a successful answer.
    service.unary<GetAppConfigRequest, GetAppConfigResponse>(
        "/ApiService/GetAppConfig", Access::Open,
        [&data](const AppCall&, const GetAppConfigRequest& req, GetAppConfigResponse& res) {
            // Tests and operators set "config/app": minimumVersion, maintenanceEndsAt,
            // adminUserIds, countryCode.
            const core::DocMap config =
                data.record(QStringLiteral("config/app")).value_or(core::DocMap());
            const QString minimum =
                config.value(QStringLiteral("minimumVersion")).toString().value_or(QString());
            const auto version = QVersionNumber::fromString(QString::fromStdString(req.version()));
            res.set_success(true);
            // Segments are compared as numbers: 1.9.0 is below a minimum of 1.10.0, though it
            // would sort after it as text. Without a minimum nobody has to update; with one, an
            // empty client version counts as lower.
            res.set_mustbeupdated(
                !minimum.isEmpty() &&
                QVersionNumber::compare(version, QVersionNumber::fromString(minimum)) < 0);
            if (const auto ends = config.value(QStringLiteral("maintenanceEndsAt")).toTimestamp())
                *res.mutable_maintenanceendsat() = toTimestamp(*ends);
            for (const QString& id : config.value(QStringLiteral("adminUserIds"))
                                         .toStringList()
                                         .value_or(QStringList()))
                res.add_adminuserids(id.toStdString());
            res.set_countrycode(config.value(QStringLiteral("countryCode"))
                                    .toString()
                                    .value_or(QStringLiteral("KR"))
                                    .toStdString());
            return grpc::Status::OK;
        });

    service.unary<CheckHandleRequest, CheckHandleResponse>(
        "/ApiService/CheckHandle", Access::SignedIn,
        [&data](const AppCall& call, const CheckHandleRequest& req, CheckHandleResponse& res) {
            const QString handle = QString::fromStdString(req.handle());
            // Success means that the question was answered. A handle that breaks the rule is
            // reported through canuse, not as an error.
            res.set_success(true);
            if (!kHandleRule.match(handle).hasMatch()) {
                res.set_canuse(false);
                return grpc::Status::OK;
            }
            const auto owner = data.accountByHandle(handle);
            // The caller's own current handle counts as usable, so an unchanged profile form does
            // not report a clash with itself.
            res.set_canuse(!owner || owner->uid() == call.uid());
            return grpc::Status::OK;
        });

    service.unary<UpdateHandleRequest, UpdateHandleResponse>(
        "/ApiService/UpdateHandle", Access::SignedIn,
        [&data](const AppCall& call, const UpdateHandleRequest& req, UpdateHandleResponse& res) {
            const QString handle = QString::fromStdString(req.handle());
            // Failure is preset, so the early returns only add their error code; success is set
            // once the account has been saved.
            res.set_success(false);
            if (!kHandleRule.match(handle).hasMatch()) {
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            if (const auto owner = data.accountByHandle(handle);
                owner && owner->uid() != call.uid()) {
                res.set_error(EE_HANDLE_ALREADY_EXISTS);
                return grpc::Status::OK;
            }
            auto account = data.account(call.uid());
            if (!account) {
                res.set_error(EE_USER_NOT_FOUND);
                return grpc::Status::OK;
            }
            account->user.mutable_defaultprofile()->set_handle(handle.toStdString());
            // Runs after the new handle is in the profile and before the save, so whatever it
            // settles sees that handle and is stored in the same write.
            settleRegistration(*account);
            *account->user.mutable_updatedat() = toTimestamp(core::Instant::nowUtc());
            if (auto status = data.saveAccount(*account); !status)
                return internalError(status.error());
            res.set_success(true);
            *res.mutable_user() = userView(data, *account, call.uid());
            return grpc::Status::OK;
        });

    service.unary<OnSignOutRequest, OnSignOutResponse>(
        "/ApiService/OnSignOut", Access::SignedIn,
        [](const AppCall&, const OnSignOutRequest&, OnSignOutResponse& res) {
            // Nothing is stored or revoked here, so credentials are left as they were. Ending them
            // is done by revokeCredentials() in Withdraw.
            res.set_success(true);
            return grpc::Status::OK;
        });

    service.unary<WithdrawRequest, WithdrawResponse>(
        "/ApiService/Withdraw", Access::SignedIn,
        [&data, &server](const AppCall& call, const WithdrawRequest&, WithdrawResponse& res) {
            auto account = data.account(call.uid());
            if (!account) {
                res.set_success(false);
                res.set_error(EE_USER_NOT_FOUND);
                return grpc::Status::OK;
            }
            // A repeated call skips this block, so the date set first stays and the thirty days do
            // not start again. It still reaches the revocation below, which lets a call whose
            // revocation failed be repeated.
            if (!account->isWithdrawn()) {
                account->user.set_status(EUS_WITHDRAWN);
                account->withdrawCompleteAt =
                    core::Instant::nowUtc().addMicros(kWithdrawalGraceMicros);
                if (auto status = data.saveAccount(*account); !status)
                    return internalError(status.error());
            }
            // Every session of the account ends here: signing in again is how a withdrawal is
            // taken back.
            if (auto status = server.revokeCredentials(call.uid()); !status)
                return internalError(status.error());
            res.set_success(true);
            // Reports the stored date, also on a repeated call. The check matters because
            // dereferencing an empty optional is undefined.
            if (account->withdrawCompleteAt)
                *res.mutable_withdrawcompleteat() = toTimestamp(*account->withdrawCompleteAt);
            return grpc::Status::OK;
        });
}

} // namespace mavunt::backend::app
