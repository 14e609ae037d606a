// Sign-in, configuration and users as the local backend answers them, over real gRPC.
#include "backend_test_support.h"

#include "app/sign_in_codes.h"
#include "cloud/auth.grpc.pb.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Plays the part of one or several users against a running backend and checks what its account
// calls answer. The backend is started once and shared, so accounts, handles and follows made by
// one case are still there for the next; cases therefore pick addresses and uids of their own.
// Users come from two sources: signUp() goes through the mailed code and gets a uid chosen by the
// backend, while m_client->caller() mints a token for a uid the test names. State no user call can
// produce, such as a ban or the app configuration, is written into the backend's own records first
// and then observed over gRPC. The restart case swaps the shared backend for one with a data
// directory, and the mail case runs a second backend beside it.
core::Instant inHours(double hours) {
    return core::Instant::nowUtc().addMicros(qint64(hours * 3600 * 1000000));
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row, with init() before each row.
// Rows of one table meet the same backend, so a case must leave behind a state its next row can
// start from.
class BackendAccountsTest : public BackendTestBase {
    Q_OBJECT

private:
    // Sends no token, as a client without an account would. A failed gRPC call also comes back as
    // success false, so a check that cares about the reason has to compare error() as well.
    StartSignInWithEmailResponse start(const QString& email, bool cancelWithdrawal = false) {
        return m_client->startSignIn(email, cancelWithdrawal);
    }

    // The hash comes from the answer to start() and the code from the mail that call sent; the two
    // belong together. Here too a failed call reads as success false.
    VerifySignInWithEmailResponse verify(const QString& email, const std::string& hash,
                                         const QString& code) {
        return m_client->verifySignIn(email, hash, code);
    }

    // Signs up through the e-mail code; the new user's id, or empty.
    QString signUp(const QString& email) {
        // The order matters: mailedCode() keeps the last matching mail in the outbox, so reading
        // it after start() has answered gives the code that belongs to this hash, even for an
        // address that signed in before.
        const auto started = start(email);
        const auto verified = verify(email, started.hash(), mailedCode(email));
        return verified.success() ? text(verified.user().id()) : QString();
    }

    // Asks for one uid and expects one user back. SearchUsers leaves out users that are unknown or
    // hidden from the caller, so nullopt means a failed call, an unknown user or a hidden one.
    // Cases also call this with the caller's own uid to have the account in place before somebody
    // else refers to it.
    std::optional<PUser> lookUp(const Caller& who, const QString& uid) {
        SearchUsersRequest req;
        req.add_uuids(uid.toStdString());
        SearchUsersResponse res;
        const auto status = m_client->as(
            who, [&](grpc::ClientContext* c) { return api().SearchUsers(c, req, &res); });
        if (!status.ok() || res.users_size() != 1)
            return std::nullopt;
        return res.users(0);
    }

    // True when the call went through and the response reports success, so a refusal by gRPC
    // status and one inside the response look the same to the case.
    bool follow(const Caller& who, const QString& uid, const QString& message = {}) {
        FollowUserRequest req;
        req.set_userid(uid.toStdString());
        req.set_message(message.toStdString());
        FollowUserResponse res;
        return m_client
                   ->as(who, [&](grpc::ClientContext* c) { return api().FollowUser(c, req, &res); })
                   .ok() &&
               res.success();
    }

    // The ids keep the order of the response. A failed call gives an empty list, the same as
    // having no friends.
    QStringList friendIds(const Caller& who) {
        GetFriendsRequest req;
        GetFriendsResponse res;
        QStringList out;
        if (m_client
                ->as(who, [&](grpc::ClientContext* c) { return api().GetFriends(c, req, &res); })
                .ok()) {
            for (const PUser& user : res.users())
                out.append(text(user.id()));
        }
        return out;
    }

    // Hands back the whole response because the cases need its error and its user too; a failed
    // call is turned into success false.
    UpdateHandleResponse updateHandle(const Caller& who, const QString& handle) {
        UpdateHandleRequest req;
        req.set_handle(handle.toStdString());
        UpdateHandleResponse res;
        if (!m_client
                 ->as(who, [&](grpc::ClientContext* c) { return api().UpdateHandle(c, req, &res); })
                 .ok())
            res.set_success(false);
        return res;
    }

private slots:
    // startBackend() returns the reason as text, so comparing with an empty string prints that
    // reason when the start fails. Qt Test runs no case after a failed initTestCase(), which is
    // why the cases use m_client and m_backend without a null check.
    void initTestCase() { QCOMPARE(startBackend(), QString()); }

    // Drops scripted answers an earlier case may have left unused, for instance because it failed
    // halfway; otherwise they would answer a call of the next case.
    void init() { QVERIFY(m_backend->control().clearScripts()); }

    // The address is written in mixed case on purpose: sign-in has to find the same code in
    // another spelling, while the account keeps the spelling that was entered first.
    void emailSignIn() {
        const QString email = QStringLiteral("Ada@Example.com");
        QCOMPARE(start(QStringLiteral("not-an-address")).error(),
                 EE_USER_START_EMAIL_VERIFICATION_INVALID_EMAIL);

        const auto started = start(email);
        QVERIFY(started.success());
        QVERIFY(!started.hash().empty());
        // mailedCode() compares the recipient exactly, so finding a code also shows that the mail
        // went to the address as typed.
        const QString code = mailedCode(email);
        QCOMPARE(code.size(), 6);
        // The guess has to differ from the real code, which may itself be 000000; in that case
        // 111111 is used.
        const QString wrong =
            code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");

        // A wrong code, another hash, another address: all the same answer.
        for (const auto& [address, hash, guess] :
             {std::tuple{email, started.hash(), wrong},
              std::tuple{email, std::string("other"), code},
              std::tuple{QStringLiteral("eve@example.com"), started.hash(), code}}) {
            // One error for all three mismatches means the answer does not tell which part was
            // wrong. The refusals must also leave the code alive, since it is redeemed right
            // below; just the first of them counts as a wrong guess at the live hash, far from the
            // limit checked in the next case.
            const auto refused = verify(address, hash, guess);
            QVERIFY(!refused.success());
            QCOMPARE(refused.error(), EE_VERIFICATION_NOT_FOUND);
        }

        const auto verified = verify(email.toLower(), started.hash(), code);
        QVERIFY(verified.success());
        QVERIFY(!verified.customtoken().empty());
        QCOMPARE(text(verified.user().email()), email);
        // Proving the address does not finish the registration; that takes a profile and a handle,
        // as profileCompletesTheRegistration() shows.
        QCOMPARE(verified.user().status(), EUS_NOT_REGISTERED);
        QVERIFY(verified.user().emailverified());

        // The custom token signs in to the cloud authentication as that user.
        cloud::AuthSession session;
        QVERIFY(m_client->signInWithCustomToken(verified.customtoken(), &session).ok());
        QCOMPARE(session.uid(), verified.user().id());

        // A code works once; signing in again finds the same account.
        QCOMPARE(verify(email, started.hash(), code).error(), EE_VERIFICATION_NOT_FOUND);
        // A second round with a new hash and a new code must lead to the uid of the first, not to
        // a second account.
        QCOMPARE(signUp(email), text(verified.user().id()));
    }

    // Counterpart of the next case: these guesses name the live hash, so they count against the
    // code and use it up.
    void codeIsGoneAfterTooManyWrongGuesses() {
        const QString email = QStringLiteral("guesser@example.com");
        const auto started = start(email);
        const QString code = mailedCode(email);
        // Picks a guess that cannot be the mailed code. After five such refusals even the right
        // code gets EE_VERIFICATION_NOT_FOUND, the answer for a code that does not exist.
        for (int i = 0; i < 5; ++i)
            QVERIFY(
                !verify(email, started.hash(), code == "123456" ? "654321" : "123456").success());
        QCOMPARE(verify(email, started.hash(), code).error(), EE_VERIFICATION_NOT_FOUND);
    }

    // Verify calls that name no live code of the address (made-up hashes, another address's
    // code), however many, lock nobody out: the owner signs in with the mailed code afterwards.
    // Their flood is held per client (calls for one e-mail domain a minute), and the owner's
    // call, naming the live code, still goes through from the same machine.
    void madeUpCodesLockNobodyOut_data() {
        // refusedAsTooMany is an exact count, not an upper bound: zero means that none of the
        // row's calls may run into the limit per domain.
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("anotherAddressesCode");
        QTest::addColumn<int>("refusedAsTooMany");
        QTest::newRow("ten made-up hashes") << 10 << false << 0;
        QTest::newRow("forty made-up hashes") << 40 << false << 0;
        // Two code requests, the owner's and eve's, and 12 verify calls make 14 calls for this
        // domain, below the 41 of the row above, which also expects no refusal for volume.
        QTest::newRow("another address's code") << 12 << true << 0;
        // The owner's code request counted for the domain too.
        QTest::newRow("a flood") << 100 << false
                                 << 100 - (backend::app::SignInCodes::kMaxCallsPerDomainWindow - 1);
    }
    // The owner's code is requested first and stays unredeemed through the whole flood, so that
    // the last call can show it is still good.
    void madeUpCodesLockNobodyOut() {
        QFETCH(int, calls);
        QFETCH(bool, anotherAddressesCode);
        QFETCH(int, refusedAsTooMany);
        // A domain per row: the flood's calls count per client and domain.
        const QString domain = QStringLiteral("lockout%1.test")
                                   .arg(QTest::currentDataTag())
                                   .remove(QLatin1Char(' '))
                                   .remove(QLatin1Char('\''));
        // Blanks and apostrophes are stripped from the row's name so that it can be part of a
        // domain: "another address's code" becomes lockoutanotheraddressscode.test.
        const QString owner = QStringLiteral("owner@") + domain;
        const auto started = start(owner);
        QVERIFY(started.success());
        const QString code = mailedCode(owner);
        std::string hash = "made-up";
        if (anotherAddressesCode) {
            // Gives a hash that is live, but for a different address. Eve shares the owner's
            // domain, so her request counts towards the same limit.
            const auto eves = start(QStringLiteral("eve@") + domain);
            QVERIFY(eves.success());
            hash = eves.hash();
        }
        int tooMany = 0;
        for (int i = 0; i < calls; ++i) {
            // Made-up hashes differ from call to call (made-up0, made-up1 and so on), while eve's
            // hash is repeated unchanged. The code is the loop counter padded to six digits, so i
            // = 7 sends 000007.
            const auto refused =
                verify(owner, anotherAddressesCode ? hash : hash + std::to_string(i),
                       QStringLiteral("%1").arg(i % 1000000, 6, 10, QLatin1Char('0')));
            QVERIFY(!refused.success());
            // Other errors would mean that the call failed for a reason this case is not about,
            // and the count below would prove nothing.
            QVERIFY(refused.error() == EE_VERIFICATION_NOT_FOUND ||
                    refused.error() == EE_TOO_MANY_REQUESTS);
            tooMany += refused.error() == EE_TOO_MANY_REQUESTS;
        }
        // An exact match shows both that the limit sets in and that it does not set in one call
        // too early.
        QCOMPARE(tooMany, refusedAsTooMany);
        const auto verified = verify(owner, started.hash(), code);
        QVERIFY(verified.success());
        QCOMPARE(text(verified.user().email()), owner);
    }

    // Walks through the whole withdrawal: leave, be hidden from others, be refused at sign-in,
    // agree to cancel, and get the old account back under the same uid.
    void withdrawnAccountMustAgreeToCancel() {
        const QString email = QStringLiteral("leaver@example.com");
        const QString uid = signUp(email);
        QVERIFY(!uid.isEmpty());
        // This token has to be minted before the withdrawal, because the case checks below that
        // the sessions from before it have ended.
        const Caller me = m_client->caller(uid, email);
        WithdrawResponse withdrawn;
        QVERIFY(
            m_client
                ->as(me, [&](grpc::ClientContext* c) { return api().Withdraw(c, {}, &withdrawn); })
                .ok());
        QVERIFY(withdrawn.success());
        QVERIFY(withdrawn.has_withdrawcompleteat());
        // Withdrawal ends the sessions it had; a token issued after it still reads the account.
        QVERIFY(!lookUp(me, uid));
        // Same uid, but with a token minted after the withdrawal. The pair of look-ups shows that
        // it is the old token that stopped working, not the account that vanished.
        const auto withdrawnUser = lookUp(m_client->caller(uid, email), uid);
        QVERIFY(withdrawnUser);
        QCOMPARE(withdrawnUser->status(), EUS_WITHDRAWN);
        // Hidden from everybody else.
        QVERIFY(!lookUp(m_client->caller(QStringLiteral("someone-else")), uid));

        // Without consent the refusal carries the cancelwithdrawal flag, which sets it apart from
        // other refusals; the same request with the flag set is then accepted.
        const auto refused = start(email);
        QVERIFY(!refused.success());
        QVERIFY(refused.cancelwithdrawal());
        const auto agreed = start(email, true);
        QVERIFY(agreed.success());
        // The code is read after the second start(), so it matches agreed.hash().
        const auto verified = verify(email, agreed.hash(), mailedCode(email));
        QVERIFY(verified.success());
        QCOMPARE(text(verified.user().id()), uid);
        // This account never got a profile or a handle, so cancelling the withdrawal brings it
        // back as not registered rather than valid.
        QCOMPARE(verified.user().status(), EUS_NOT_REGISTERED);
    }

    // The refusal arrives inside a response whose gRPC status is OK, so the status is checked
    // first and success and error after it. No custom token may come along with it.
    void socialSignInIsRefused() {
        SignInWithSocialRequest req;
        req.set_appleidtoken("eyJhbGciOi.forged.token");
        SignInWithSocialResponse res;
        QVERIFY(
            m_client
                ->as(std::nullopt,
                     [&](grpc::ClientContext* c) { return api().SignInWithSocial(c, req, &res); })
                .ok());
        QVERIFY(!res.success());
        QCOMPARE(res.error(), EE_INVALID_ID_TOKEN);
        QVERIFY(res.customtoken().empty());
    }

    // The configuration written by the case asks for at least 2.0.0. An equal version needs no
    // update. Compared as text, 10.0 would sort before 2.0.0 because '1' comes before '2';
    // compared by number, 10 is greater than 2, and the missing third part does no harm.
    void appConfig_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("mustBeUpdated");
        QTest::newRow("older") << "1.9.9" << true;
        QTest::newRow("same") << "2.0.0" << false;
        QTest::newRow("newer, numerically") << "10.0" << false;
    }

    void appConfig() {
        QFETCH(QString, version);
        QFETCH(bool, mustBeUpdated);
        // Kept in a variable because the answer is compared with this very instant; calling
        // inHours(2) again later would give another one.
        const core::Instant maintenanceEnds = inHours(2);
        QVERIFY(m_backend->control()
                    .writeDocument(QStringLiteral("config/app"), cloud::WriteMode::Set,
                                   {{"minimumVersion", "2.0.0"},
                                    {"maintenanceEndsAt", maintenanceEnds},
                                    {"adminUserIds", QStringList{"admin-1"}}},
                                   kBackendDatabase)
                    .ok());
        GetAppConfigRequest req;
        req.set_version(version.toStdString());
        GetAppConfigResponse res;
        QVERIFY(m_client
                    ->as(std::nullopt,
                         [&](grpc::ClientContext* c) { return api().GetAppConfig(c, req, &res); })
                    .ok());
        QVERIFY(res.success());
        QCOMPARE(res.mustbeupdated(), mustBeUpdated);
        // The instant counts microseconds and the response field whole seconds, so the division
        // drops the fraction before comparing.
        QCOMPARE(res.maintenanceendsat().seconds(), maintenanceEnds.micros() / 1000000);
        QCOMPARE(res.adminuserids_size(), 1);

        // Without a configuration: no update, no maintenance.
        QVERIFY(m_backend->control()
                    .writeDocument(QStringLiteral("config/app"), cloud::WriteMode::Delete, {},
                                   kBackendDatabase)
                    .ok());
        // The response object is reused: parsing the new answer clears the old fields, so
        // has_maintenanceendsat() speaks of this call. Deleting the record also lets the next row
        // start without a configuration.
        QVERIFY(m_client
                    ->as(std::nullopt,
                         [&](grpc::ClientContext* c) { return api().GetAppConfig(c, req, &res); })
                    .ok());
        QVERIFY(!res.mustbeupdated());
        QVERIFY(!res.has_maintenanceendsat());
    }

    // Unlike GetAppConfig, which answers nobody in particular, this call is turned away with a
    // gRPC status, so there is no response to inspect.
    void userMethodsNeedASignedInCaller() {
        SearchUsersRequest req;
        req.add_uuids("anyone");
        SearchUsersResponse res;
        const auto status = m_client->as(
            std::nullopt, [&](grpc::ClientContext* c) { return api().SearchUsers(c, req, &res); });
        QCOMPARE(status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    }

    // canUse is what CheckHandle must say, updateError what UpdateHandle must give for the same
    // handle. The error is stored as an int so that the table needs no enum type registered with
    // Qt.
    void handles_data() {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<bool>("canUse");
        QTest::addColumn<int>("updateError");
        QTest::newRow("free") << "free.one_1" << true << int(EE_UNSPECIFIED);
        // A user's present handle counts as usable for that user, and setting it again succeeds;
        // the last line of the case relies on this too.
        QTest::newRow("own") << "mine.handle" << true << int(EE_UNSPECIFIED);
        QTest::newRow("taken") << "taken.handle" << false << int(EE_HANDLE_ALREADY_EXISTS);
        // Three characters are too few and the sixteen of the next row too many. The rows after
        // those have an accepted length, so each fails for its characters or their position alone.
        QTest::newRow("too short") << "abc" << false << int(EE_INVALID_PARAMS);
        QTest::newRow("too long") << "abcdefghijklmnop" << false << int(EE_INVALID_PARAMS);
        QTest::newRow("capitals") << "Capital" << false << int(EE_INVALID_PARAMS);
        QTest::newRow("other characters") << "no-dash" << false << int(EE_INVALID_PARAMS);
        QTest::newRow("leading underscore") << "_lead" << false << int(EE_INVALID_PARAMS);
        QTest::newRow("trailing period") << "trail." << false << int(EE_INVALID_PARAMS);
        QTest::newRow("period then underscore") << "ab._cd" << false << int(EE_INVALID_PARAMS);
    }

    // Checks the same handle twice, by asking and by trying to take it, so that the two calls
    // cannot drift apart in their rules.
    void handles() {
        QFETCH(QString, handle);
        QFETCH(bool, canUse);
        QFETCH(int, updateError);
        const Caller owner = m_client->caller(QStringLiteral("handle-owner"));
        // A second user must hold this handle for the "taken" row. The set-up is repeated for each
        // row, which works because setting one's own handle again succeeds.
        QVERIFY(updateHandle(owner, QStringLiteral("taken.handle")).success());
        const Caller me = m_client->caller(QStringLiteral("handle-seeker"));
        QVERIFY(updateHandle(me, QStringLiteral("mine.handle")).success());

        CheckHandleRequest req;
        req.set_handle(handle.toStdString());
        CheckHandleResponse checked;
        QVERIFY(
            m_client
                ->as(me,
                     [&](grpc::ClientContext* c) { return api().CheckHandle(c, req, &checked); })
                .ok());
        // Asking about a malformed or taken handle is no error: the call succeeds and the verdict
        // is in canuse.
        QVERIFY(checked.success());
        QCOMPARE(checked.canuse(), canUse);

        // Tried even when the check said no, because this is where a taken handle and a malformed
        // one get different errors.
        const auto updated = updateHandle(me, handle);
        // EE_UNSPECIFIED stands for "no error" in the table, so the row's error decides whether
        // success is expected.
        QCOMPARE(updated.success(), updateError == EE_UNSPECIFIED);
        QCOMPARE(int(updated.error()), updateError);
        if (updated.success())
            QCOMPARE(text(updated.user().defaultprofile().handle()), handle);
        // Returns to the starting handle, so that free.one_1 is not left in use by this user.
        QVERIFY(updateHandle(me, QStringLiteral("mine.handle")).success());
    }

    // Registration is complete once the user has both a profile and a handle. The case adds them
    // one after the other and reads the status after each step.
    void profileCompletesTheRegistration() {
        const Caller me =
            m_client->caller(QStringLiteral("registrant"), QStringLiteral("reg@example.com"));
        // The first look-up with a minted token already finds an account: it has the token's
        // e-mail and a default profile with an id, but no handle yet.
        const auto fresh = lookUp(me, me.uid);
        QVERIFY(fresh);
        QCOMPARE(fresh->status(), EUS_NOT_REGISTERED);
        QCOMPARE(text(fresh->email()), me.email);
        QVERIFY(fresh->defaultprofile().handle().empty());

        // The public e-mail set here belongs to the profile and differs from the account's private
        // address, so the checks below can tell which of the two is returned.
        UpsertProfileRequest profileReq;
        profileReq.mutable_defaultprofile()->set_givenname("Ada");
        profileReq.mutable_defaultprofile()->set_familyname("Lovelace");
        profileReq.mutable_defaultprofile()->set_companyname("Engines");
        profileReq.mutable_defaultprofile()->set_companyposition("Analyst");
        profileReq.mutable_defaultprofile()->set_publicemail("ada@engines.example");
        profileReq.set_genaiprofile(true);
        UpsertProfileResponse profile;
        QVERIFY(m_client
                    ->as(me,
                         [&](grpc::ClientContext* c) {
                             return api().UpsertProfile(c, profileReq, &profile);
                         })
                    .ok());
        QVERIFY(profile.success());
        // The name is put together from the given and the family name, and the description from
        // position and company: Analyst and Engines give "Analyst at Engines."
        QCOMPARE(text(profile.profile().name()), QStringLiteral("Ada Lovelace"));
        QCOMPARE(text(profile.profile().email()), QStringLiteral("ada@engines.example"));
        QCOMPARE(text(profile.profile().description()), QStringLiteral("Analyst at Engines."));
        // The same id as before shows that the existing default profile was changed rather than a
        // second one made.
        QCOMPARE(profile.profile().id(), fresh->defaultprofile().id());
        const auto unnamed = lookUp(me, me.uid);
        QVERIFY(unnamed);
        QCOMPARE(unnamed->status(), EUS_NOT_REGISTERED); // no handle yet

        // The profile is already there, so the handle is the last missing piece and turns the
        // status to valid.
        const auto named = updateHandle(me, QStringLiteral("ada.l"));
        QVERIFY(named.success());
        QCOMPARE(named.user().status(), EUS_VALID);

        // Just one setting is sent. The answer must carry it together with the settings left out
        // of the request, which keep their values.
        UpsertUserConfigRequest configReq;
        configReq.mutable_config()->set_chatallowstatus(ECS_NO_ONE);
        UpsertUserConfigResponse config;
        QVERIFY(m_client
                    ->as(me,
                         [&](grpc::ClientContext* c) {
                             return api().UpsertUserConfig(c, configReq, &config);
                         })
                    .ok());
        QVERIFY(config.success());
        QCOMPARE(config.config().chatallowstatus(), ECS_NO_ONE);
        QVERIFY(config.config().systemnoti()); // untouched

        GetUserWithHandleRequest byHandle;
        byHandle.set_handletosearch("ada.l");
        GetUserWithHandleResponse found;
        // A different user does the reading, since the owner would be shown the private address as
        // well.
        const Caller other = m_client->caller(QStringLiteral("handle-reader"));
        QVERIFY(m_client
                    ->as(other,
                         [&](grpc::ClientContext* c) {
                             return api().GetUserWithHandle(c, byHandle, &found);
                         })
                    .ok());
        QVERIFY(found.success());
        QCOMPARE(text(found.user().id()), me.uid);
        // Another user's private address is not handed out.
        QVERIFY(found.user().email().empty());
        // An unknown handle is not a gRPC error: the status is OK and success is false.
        byHandle.set_handletosearch("nobody.here");
        QVERIFY(m_client
                    ->as(other,
                         [&](grpc::ClientContext* c) {
                             return api().GetUserWithHandle(c, byHandle, &found);
                         })
                    .ok());
        QVERIFY(!found.success());
    }

    // A profile's pictures are links to the backend's own storage, to files their user may read:
    // every participant's program loads them. An address anywhere else is refused with a clear
    // error and leaves the profile as it was; the backend keeps its own link.
    void profilePicturesComeFromTheStorage_data() {
        // Names which of the three picture links of the profile the row sets; the same rule must
        // hold for all of them.
        QTest::addColumn<QString>("field");
        // A kind of address ("own", "own, another port", "forged", "another user's") or the
        // address itself.
        QTest::addColumn<QString>("address");
        // Whether the change is accepted. If not, the profile must still show the picture set
        // before.
        QTest::addColumn<bool>("taken");
        QTest::newRow("own upload") << "photo"
                                    << "own" << true;
        QTest::newRow("own upload as thumbnail") << "thumbnail"
                                                 << "own" << true;
        QTest::newRow("own upload as cover") << "cover"
                                             << "own" << true;
        // The same link with the port changed. It is accepted, but what the profile shows
        // afterwards is the link with the backend's real port.
        QTest::newRow("own link made on another port") << "photo"
                                                       << "own, another port" << true;
        // An empty address removes the picture and is therefore no link to be checked.
        QTest::newRow("cleared") << "photo"
                                 << "" << true;
        QTest::newRow("https elsewhere") << "photo"
                                         << "https://tracker.example/p.png" << false;
        QTest::newRow("a thumbnail elsewhere") << "thumbnail"
                                               << "https://tracker.example/p.png" << false;
        // A loopback host is not enough to pass for the backend's storage; the port and the rest
        // of the link have to match as well.
        QTest::newRow("a cover on a local port") << "cover"
                                                 << "http://127.0.0.1:631/printers" << false;
        QTest::newRow("loopback, another port") << "photo"
                                                << "http://127.0.0.1:631/p.png" << false;
        QTest::newRow("ipv6 loopback") << "photo"
                                       << "http://[::1]:8080/p.png" << false;
        QTest::newRow("the storage's path with a forged token") << "photo"
                                                                << "forged" << false;
        QTest::newRow("another user's file") << "photo"
                                             << "another user's" << false;
        QTest::newRow("an asset path") << "photo"
                                       << "assets/images/default-profile.png" << false;
    }
    // Each row first sets a good picture and then tries the row's address, so a refusal can be
    // told from a change that merely cleared the field.
    void profilePicturesComeFromTheStorage() {
        QFETCH(QString, field);
        QFETCH(QString, address);
        QFETCH(bool, taken);
        const Caller me = m_client->caller(QStringLiteral("pictured"));
        const Caller other = m_client->caller(QStringLiteral("picture-viewer"));
        // Uploads a file into the user's own folder and returns its download link. The result is
        // empty when the upload or the request for the link fails. The content need not be a
        // picture, because the cases look at the address alone.
        const auto linkOf = [this](const Caller& who, const QString& name) {
            const QString path = QStringLiteral("prod/user/%1/profile-image/%2").arg(who.uid, name);
            if (!m_client->upload(who, path, "not really a picture").ok())
                return QString();
            cloud::ObjectRequest req;
            req.set_bucket("bucket");
            req.set_full_path(path.toStdString());
            cloud::DownloadUrlResponse res;
            m_client->as(who, [&](grpc::ClientContext* c) {
                return m_client->storage().GetDownloadUrl(c, req, &res);
            });
            return text(res.url());
        };
        // Fills exactly one of the three fields. Status and response are both returned, as a
        // refusal shows in the status and a success in the response.
        const auto upsert = [this, &me](const QString& which, const QString& url) {
            UpsertProfileRequest req;
            auto* in = req.mutable_defaultprofile();
            if (which == QLatin1String("photo"))
                in->set_profileimgurl(url.toStdString());
            else if (which == QLatin1String("thumbnail"))
                in->set_thumbnailimgurl(url.toStdString());
            else
                in->set_coverimgurl(url.toStdString());
            UpsertProfileResponse res;
            const grpc::Status status = m_client->as(
                me, [&](grpc::ClientContext* c) { return api().UpsertProfile(c, req, &res); });
            return std::pair(status, res);
        };
        // Reads the profile as another user, the way others get to see it. The text for a missing
        // user equals no link, so a failed look-up fails the comparison with a readable value.
        const auto shown = [&](const QString& which) {
            const auto user = lookUp(other, me.uid);
            if (!user)
                return QStringLiteral("(no user)");
            const PProfile& profile = user->defaultprofile();
            return text(which == QLatin1String("photo")       ? profile.profileimgurl()
                        : which == QLatin1String("thumbnail") ? profile.thumbnailimgurl()
                                                              : profile.coverimgurl());
        };

        // The profile's picture before the change: the user's own.
        const QString before = linkOf(me, QStringLiteral("before.jpg"));
        // Pins the link to the port the backend listens on. An empty link from a failed upload
        // fails here too.
        QVERIFY(
            before.startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(m_backend->httpPort())));
        QVERIFY(upsert(field, before).first.ok());
        QCOMPARE(shown(field), before);

        QString url = address;
        // What the profile should show if the address is accepted. It differs from url in one row,
        // the one with the changed port, and is empty for "cleared".
        QString stored = address;
        if (address.startsWith(QLatin1String("own"))) {
            url = stored = linkOf(me, QStringLiteral("after.jpg"));
            QVERIFY(!url.isEmpty());
            if (address.endsWith(QLatin1String("another port"))) {
                // Moves the port by one, which is enough to differ from the backend's. stored
                // keeps the untouched link, since that is what must be shown afterwards.
                QUrl moved(url);
                moved.setPort(m_backend->httpPort() + 1);
                url = moved.toString(QUrl::FullyEncoded);
            }
        } else if (address == QLatin1String("forged")) {
            // The file is real and belongs to the user; everything up to the token stays as the
            // backend made it, so the token is the one thing that can cause the refusal.
            url = linkOf(me, QStringLiteral("forged.jpg"));
            url = url.left(url.indexOf(QStringLiteral("token="))) + QStringLiteral("token=forged");
        } else if (address == QLatin1String("another user's")) {
            // A genuine link with a genuine token, but to a file in the other user's folder: being
            // in the storage is not enough.
            url = linkOf(other, QStringLiteral("theirs.jpg"));
            QVERIFY(!url.isEmpty());
        }

        const auto [status, res] = upsert(field, url);
        if (taken) {
            QVERIFY2(status.ok(), status.error_message().c_str());
            QVERIFY(res.success());
            QCOMPARE(shown(field), stored);
        } else {
            // This refusal is a gRPC status with a message, unlike the handle errors, which come
            // inside the response.
            QCOMPARE(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
            QCOMPARE(
                text(status.error_message()),
                QStringLiteral(
                    "EE_INVALID_PARAMS: a profile picture is a link to this backend's storage"));
            QCOMPARE(shown(field), before);
        }
    }

    // Following has a direction and friendship does not: two users are friends while each follows
    // the other. The case builds this up one follow at a time and then takes one away.
    void followsMakeFriends() {
        const Caller a = m_client->caller(QStringLiteral("friend-a"));
        const Caller b = m_client->caller(QStringLiteral("friend-b"));
        QVERIFY(lookUp(b, b.uid)); // b exists
        QVERIFY(follow(a, b.uid, QStringLiteral("hello!")));
        // Following oneself is refused, and so is following a uid without an account; that is why
        // b's account was looked up first.
        QVERIFY(!follow(a, a.uid));
        QVERIFY(!follow(a, QStringLiteral("no-such-user")));

        // The flags are relative to the reader: isfollowing says that the caller follows this
        // user, isfollower that this user follows the caller. One follow from a to b thus shows as
        // the first to a and as the second to b.
        const auto bSeenByA = lookUp(a, b.uid);
        QVERIFY(bSeenByA);
        QVERIFY(bSeenByA->isfollowing());
        QVERIFY(!bSeenByA->isfollower());
        QCOMPARE(bSeenByA->followercount(), 1u);
        const auto aSeenByB = lookUp(b, a.uid);
        QVERIFY(aSeenByB);
        QVERIFY(aSeenByB->isfollower());
        // The message sent along with the follow reaches the one who is followed.
        QCOMPARE(text(aSeenByB->followmessage()), QStringLiteral("hello!"));
        QVERIFY(friendIds(a).isEmpty());

        // The second direction makes them friends, and both lists must show it although just one
        // of the two made this call.
        QVERIFY(follow(b, a.uid));
        QCOMPARE(friendIds(a), QStringList{b.uid});
        QCOMPARE(friendIds(b), QStringList{a.uid});
        const auto befriended = lookUp(a, b.uid);
        QVERIFY(befriended);
        QCOMPARE(befriended->friendcount(), 1u);

        // One side leaving ends the friendship, though b's own follow of a has not been withdrawn.
        UnfollowUserRequest unfollow;
        unfollow.set_userid(b.uid.toStdString());
        UnfollowUserResponse done;
        QVERIFY(
            m_client
                ->as(a,
                     [&](grpc::ClientContext* c) { return api().UnfollowUser(c, unfollow, &done); })
                .ok());
        QVERIFY(done.success());
        QVERIFY(friendIds(a).isEmpty());
        const auto unfollowed = lookUp(a, b.uid);
        QVERIFY(unfollowed);
        QVERIFY(!unfollowed->isfollowing());
    }

    // Blocking works on profile ids, not uids, so both users are looked up first to learn the ids
    // of their default profiles.
    void blocking() {
        const Caller me = m_client->caller(QStringLiteral("blocker"));
        const Caller other = m_client->caller(QStringLiteral("blocked-one"));
        const auto meSeen = lookUp(me, me.uid);
        const auto otherSeen = lookUp(other, other.uid);
        QVERIFY(meSeen && otherSeen);
        const std::string mine = meSeen->defaultprofile().id();
        const std::string theirs = otherSeen->defaultprofile().id();

        // The gRPC status is left out: a failed call leaves success false and no error set, which
        // the checks below would notice.
        auto block = [&](std::initializer_list<std::string> ids) {
            BlockProfilesRequest req;
            for (const auto& id : ids)
                req.add_profileids(id);
            BlockProfilesResponse res;
            m_client->as(me,
                         [&](grpc::ClientContext* c) { return api().BlockProfiles(c, req, &res); });
            return res;
        };
        // Asks the backend anew at each use, so the same lambda serves before the block, after it
        // and after its removal.
        auto isBlocked = [&] {
            IsBlockedProfileRequest req;
            req.set_profileid(theirs);
            IsBlockedProfileResponse res;
            m_client->as(
                me, [&](grpc::ClientContext* c) { return api().IsBlockedProfile(c, req, &res); });
            return res.isblocked();
        };

        // All or nothing: an unknown profile in the list blocks none.
        QCOMPARE(block({theirs, "000000000000000000000000"}).error(),
                 EE_USER_BLOCK_PROFILES_FAILED_TO_FIND_USERS_BY_PROFILE_IDS_IN_DB);
        // The first id in the refused list was valid, so this shows that nothing was stored before
        // the unknown one was found.
        QVERIFY(!isBlocked());
        // One's own profile cannot be blocked, and that has a different error from an unknown
        // profile.
        QCOMPARE(block({mine}).error(), EE_INVALID_PARAMS);
        QVERIFY(block({theirs}).success());
        QVERIFY(isBlocked());

        GetBlockedProfilesResponse blocked;
        QVERIFY(m_client
                    ->as(me,
                         [&](grpc::ClientContext* c) {
                             return api().GetBlockedProfiles(c, {}, &blocked);
                         })
                    .ok());
        QCOMPARE(blocked.profiles_size(), 1);
        QCOMPARE(blocked.profiles(0).id(), theirs);

        UnblockProfilesRequest unblock;
        unblock.add_profileids(theirs);
        UnblockProfilesResponse unblocked;
        QVERIFY(m_client
                    ->as(me,
                         [&](grpc::ClientContext* c) {
                             return api().UnblockProfiles(c, unblock, &unblocked);
                         })
                    .ok());
        QVERIFY(unblocked.success());
        QVERIFY(!isBlocked());
    }

    void searchLeavesOutUnknownUsers() {
        const Caller me = m_client->caller(QStringLiteral("searcher"));
        const Caller known = m_client->caller(QStringLiteral("known-user"));
        // Makes sure the account exists, since an absent user is left out of the result without an
        // error.
        QVERIFY(lookUp(known, known.uid));
        // A user found by the hash of a phone number, written as the backend's record.
        QVERIFY(
            m_backend->control()
                .writeDocument(
                    QStringLiteral("accounts/phone-user"), cloud::WriteMode::Set,
                    {{"id", "phone-user"}, {"phoneNumberHash", "hash-1"}, {"status", "EUS_VALID"}},
                    kBackendDatabase)
                .ok());

        // Five keys for two users: known-user twice, an unknown uid, a known hash and an unknown
        // one. Duplicates are merged and unknown keys skipped, so two users remain, the one asked
        // for by uid before the one found by hash.
        SearchUsersRequest req;
        req.add_uuids(known.uid.toStdString());
        req.add_uuids("never-existed");
        req.add_uuids(known.uid.toStdString());
        req.add_phonenumberhashes("hash-1");
        req.add_phonenumberhashes("hash-unknown");
        SearchUsersResponse res;
        QVERIFY(
            m_client
                ->as(me, [&](grpc::ClientContext* c) { return api().SearchUsers(c, req, &res); })
                .ok());
        QVERIFY(res.success());
        QCOMPARE(res.users_size(), 2);
        QCOMPARE(text(res.users(0).id()), known.uid);
        QCOMPARE(text(res.users(1).id()), QStringLiteral("phone-user"));
        QCOMPARE(text(res.users(1).phonenumberhash()), QStringLiteral("hash-1"));
    }

    // Both rows write the same banned status; the end of the ban alone decides, so a ban that
    // ended an hour ago no longer counts.
    void bans_data() {
        QTest::addColumn<double>("endsInHours");
        QTest::addColumn<bool>("banned");
        QTest::newRow("running") << 5.0 << true;
        QTest::newRow("over") << -1.0 << false;
    }

    void bans() {
        QFETCH(double, endsInHours);
        QFETCH(bool, banned);
        const Caller me = m_client->caller(QStringLiteral("rule-breaker"));
        // The account has to exist before the ban is merged into it: the merge adds three fields
        // and leaves the rest of the record as it was.
        QVERIFY(lookUp(me, me.uid));
        // Negative hours lie in the past: -1.0 gives now minus 3,600,000,000 microseconds.
        const core::Instant ends = inHours(endsInHours);
        QVERIFY(m_backend->control()
                    .writeDocument(
                        QStringLiteral("accounts/") + me.uid, cloud::WriteMode::Merge,
                        {{"status", "EUS_BANNED"}, {"banEndsAt", ends}, {"banReason", "spam"}},
                        kBackendDatabase)
                    .ok());
        IsBannedResponse res;
        QVERIFY(
            m_client->as(me, [&](grpc::ClientContext* c) { return api().IsBanned(c, {}, &res); })
                .ok());
        QVERIFY(res.success());
        QCOMPARE(res.isbanned(), banned);
        // The user reads the own account, which must still work during a ban.
        const auto seen = lookUp(me, me.uid);
        QVERIFY(seen);
        // Once the ban is over, the status no longer shows the stored EUS_BANNED but what the
        // account amounts to without it, here not registered, as this user has no handle.
        QCOMPARE(seen->status(), banned ? EUS_BANNED : EUS_NOT_REGISTERED);
        if (banned) {
            QCOMPARE(res.endsat().seconds(), ends.micros() / 1000000);
            QCOMPARE(text(res.reason()), QStringLiteral("spam"));
        }
    }

    // The scripted status answers one call and is then used up: the first call gets UNAVAILABLE,
    // and the second reaches the real method again.
    void scriptedAnswersComeFirst() {
        QVERIFY(m_backend->control().scriptStatus(QStringLiteral("/ApiService/GetAppConfig"),
                                                  int(grpc::StatusCode::UNAVAILABLE),
                                                  QStringLiteral("down")));
        GetAppConfigResponse res;
        auto status = m_client->as(
            std::nullopt, [&](grpc::ClientContext* c) { return api().GetAppConfig(c, {}, &res); });
        QCOMPARE(status.error_code(), grpc::StatusCode::UNAVAILABLE);
        status = m_client->as(
            std::nullopt, [&](grpc::ClientContext* c) { return api().GetAppConfig(c, {}, &res); });
        QVERIFY(status.ok());
        QVERIFY(res.success());
    }

    // Signs up a user, stops the backend and starts another on the same data directory. The
    // account, its handle and its e-mail must be there again.
    void accountsSurviveARestart() {
        QTemporaryDir dir;
        LocalBackend::Options options;
        options.dataDir = dir.path();
        QString error;
        auto backend = LocalBackend::start(options, &error);
        QVERIFY2(backend, qPrintable(error));
        // The shared backend moves into the local variable and lives until the case ends. The old
        // client still refers to it, so it must not be gone before the client is replaced in the
        // next line.
        std::swap(backend, m_backend);
        m_client = std::make_unique<BackendClient>(*m_backend);
        const QString uid = signUp(QStringLiteral("stays@example.com"));
        QVERIFY(!uid.isEmpty());
        QVERIFY(updateHandle(m_client->caller(uid), QStringLiteral("stays")).success());
        // Stopping explicitly is needed: in the assignment below the new backend starts before the
        // old object is destroyed, so without this both would run on the same data directory.
        QVERIFY(m_backend->stop());

        m_backend = LocalBackend::start(options, &error);
        QVERIFY2(m_backend, qPrintable(error));
        // The client keeps a reference to its backend and stubs on its channel, so it has to be
        // made anew before the next call.
        m_client = std::make_unique<BackendClient>(*m_backend);
        // The token is minted by the new backend and without an e-mail, so the address checked
        // below can come from nowhere but the stored account.
        const auto user = lookUp(m_client->caller(uid), uid);
        QVERIFY(user);
        QCOMPARE(text(user->defaultprofile().handle()), QStringLiteral("stays"));
        QCOMPARE(text(user->email()), QStringLiteral("stays@example.com"));
    }

    // The outbox file shows each mail whole (address and code) to its owner alone; the log
    // keeps the address masked.
    void outboxFileShowsTheMailWhileTheLogMasksIt() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString outbox = dir.filePath(QStringLiteral("outbox"));
        LocalBackend::Options options;
        options.extraArguments = {QStringLiteral("--outbox-file"), outbox};
        options.logFile = dir.filePath(QStringLiteral("backend.log"));
        QString error;
        auto backend = LocalBackend::start(options, &error);
        QVERIFY2(backend, qPrintable(error));
        // A client of this case's own backend; the helpers of the class talk to the shared one and
        // would not reach it.
        BackendClient client(*backend);
        const QString address = QStringLiteral("two.newcomers@example.com");
        QVERIFY(client.startSignIn(address).success());
        const QString code = client.mailedCode(address);
        QVERIFY(!code.isEmpty());
        QFile mails(outbox);
        // The code is known through the control service, which says nothing about the file being
        // written already, so the case waits up to ten seconds for it to fill.
        QVERIFY(QTest::qWaitFor([&] { return mails.size() > 0; }, 10000));
        QVERIFY(mails.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(mails.readAll());
        QVERIFY2(written.startsWith(QStringLiteral("To: ") + address + QLatin1Char('\n')),
                 qPrintable(written));
        QVERIFY(written.contains(code));
        // Masks out the owner's bits and expects nothing to remain: neither the group nor others
        // may read or write the file.
        QCOMPARE(mails.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                        QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        QFile log(options.logFile);
        QVERIFY(QTest::qWaitFor(
            [&] { return log.open(QIODevice::ReadOnly) && log.readAll().contains("[OUTBOX]"); },
            10000));
        // The wait above has read the log, so the position goes back to the start to get the whole
        // text again.
        log.seek(0);
        const QByteArray logged = log.readAll();
        // Looks for the complete address alone; the form in which the log masks it is left open.
        QVERIFY(!logged.contains(address.toUtf8()));
        // Ends the backend while the directory with its outbox and log still exists; the directory
        // is removed when the case returns.
        backend.reset();
    }
};

// Runs the class with a core application and no GUI. The moc file is included because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(BackendAccountsTest)
#include "test_backend_accounts.moc"
