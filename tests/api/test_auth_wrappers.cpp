// The sign-in, handle, app-configuration and sign-out calls against the local backend.
#include "state/state_services.h"
#include "wrapper_test_support.h"

#include "api/announcement_grpc_interface.h"
#include "api/auth_grpc_interface.h"
#include "api/inquiry_grpc_interface.h"
#include "api/notion_grpc_interface.h"
#include "api/user_grpc_interface.h"
#include "cloud/firebase_settings.h"
#include "core/logger.h"
#include "db/app_settings.h"
#include "db/schema/announcement_objects.h"
#include "db/schema/business_card_objects.h"
#include "db/schema/chat_objects.h"
#include "db/schema/meeting_objects.h"
#include "l10n/localization.h"
#include "l10n/lt.h"
#include "state/navigation_service.h"

#include <QRegularExpression>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// The uid that init() signs in for each test, so a test that builds a user with pUser(kMe)
// describes the signed-in user.
const QString kMe = QStringLiteral("me-uid");
const QString kOnSignOut = QStringLiteral("/ApiService/OnSignOut");

// Pads n with zeros to 24 decimal digits, which also read as hex: oid(7) comes from
// "000000000000000000000007". The result is dereferenced without a check, so n must not be
// negative, because a minus sign is no hex digit. Each number gives its own id, so objects of one
// class need different numbers to be stored side by side.
db::ObjectId oid(int n) {
    return *db::ObjectId::fromHex(QStringLiteral("%1").arg(n, 24, 10, QLatin1Char('0')));
}

// One object of each class the sign-out clears, and a meeting, which it keeps.
bool storeOneOfEach(db::DbServices& db) {
    const core::Instant t = core::Instant::now().toUtc();
    // All objects go into one write transaction and share the instant t, which the lambda holds by
    // value. A class added here has to be added to userDataCounts() too if the sign-out clears it,
    // or no test looks at it.
    const db::RealmUtils::Body body = [t](db::WriteTxn& txn) {
        txn.addOrUpdate(db::RNotification(oid(1), "type", t));
        txn.addOrUpdate(models::JUser::fromProto(pUser(kMe), models::StoredRows::none()).toRealm());
        txn.addOrUpdate(db::RProfile("lone-profile", "Name", "EG_UNSPECIFIED", t));
        txn.addOrUpdate(db::RRoom("room", "type", t));
        txn.addOrUpdate(db::RParticipant(oid(2), "profile", "room", t));
        txn.addOrUpdate(db::RMessage(oid(3), "room", t, "profile"));
        txn.addOrUpdate(db::RContact("contact", t));
        txn.addOrUpdate(db::RDevice("device", "desktop", "1.0", t, t));
        txn.addOrUpdate(db::RFile(oid(4), "profile", "file:///x", "image/png", t));
        txn.addOrUpdate(db::RAnnouncement(oid(5)));
        txn.addOrUpdate(db::RBusinessCard(oid(6), t, t));
        db::RPeriodicEvent event;
        event.id = oid(7);
        txn.addOrUpdate(event);
        // The meeting is the counterexample: it is left out of userDataCounts(), and the sign-out
        // test counts it by itself to show that the clearing is selective.
        txn.addOrUpdate(db::RMeeting("meeting", t, t, t));
    };
    // Waits for the write to finish, so a caller that gets true can count the objects at once.
    return waitTask(db.realmUtils.write(body)).ok();
}

// The number of stored objects of each class the sign-out clears.
QList<qint64> userDataCounts(db::DbServices& db) {
    const db::Database& d = *db.realm;
    // The list has twelve entries, and the sign-out tests compare it with QList<qint64>(12, 0).
    // Another class here means changing that length in both tests and storing an object of it in
    // storeOneOfEach(), because one of the tests first requires that no count is zero.
    return {
        d.count<db::RNotification>(), d.count<db::RUser>(),         d.count<db::RProfile>(),
        d.count<db::RRoom>(),         d.count<db::RParticipant>(),  d.count<db::RMessage>(),
        d.count<db::RContact>(),      d.count<db::RDevice>(),       d.count<db::RFile>(),
        d.count<db::RAnnouncement>(), d.count<db::RBusinessCard>(), d.count<db::RPeriodicEvent>()};
}

} // namespace

// Runs the account, user and related API wrappers against one backend that is started once and
// shared by all tests. A test usually scripts an answer or a status for a method, runs the wrapper
// to its end with waitTask(), then checks the result, the navigation state, the local database and
// the journal of calls the backend received. Since init() clears scripts, journal and alerts
// first, a test may count calls and alerts from zero. Tests without a script get the backend's own
// answers.
class TestAuthWrappers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The alert's texts are the catalogue's; the Korean ones are compared.
        l10n::Lt::load(m_fixture.root().localization().intl(), QStringLiteral("ko"));
        // The presenter records each alert as "title|body" and finishes at once, so a sign-out
        // that waits for its alert is not held up by a dialog nobody closes. It captures this, so
        // it must not be called after the test object is gone.
        m_fixture.root().state().account.setAlertPresenter(
            [this](state::AlertRequest alert) -> QCoro::Task<void> {
                m_alerts.append(alert.title + QLatin1Char('|') + alert.body);
                co_return;
            });
    }
    void cleanupTestCase() { m_fixture.stop(); }

    // QtTest calls this before each test function and again before each data row, so the three
    // sign-out rows each start with a signed-in user, an empty journal and no recorded alerts.
    void init() {
        QVERIFY(m_fixture.resetDatabase());
        QVERIFY(m_fixture.clearScriptsAndJournal());
        QVERIFY(m_fixture.signIn(kMe));
        m_alerts.clear();
    }

    // The flags are independent: the first decides whether the backend is to be told of the
    // sign-out, the second whether that call fails. The expected local result is the same for all
    // rows, which is why there is no column for it.
    void signOutClearsEverythingLocal_data() {
        QTest::addColumn<bool>("executeOnSignOut");
        QTest::addColumn<bool>("serverFails");

        QTest::newRow("server told") << true << false;
        QTest::newRow("server unreachable") << true << true;
        QTest::newRow("server not told") << false << false;
    }

    void signOutClearsEverythingLocal() {
        QFETCH(bool, executeOnSignOut);
        QFETCH(bool, serverFails);
        auto* navigation = &m_fixture.navigation();
        // The navigation state, the settings and the database all get values that differ from
        // their cleared state. Otherwise the checks after the sign-out would also pass if nothing
        // had been reset.
        navigation->me.set(models::JUser::fromProto(pUser(kMe), models::StoredRows::none()));
        navigation->systemStatus.set(state::ESystemStatus::main);
        navigation->friends.set(
            {models::JUser::fromProto(pUser("friend"), models::StoredRows::none())});
        QVERIFY(m_fixture.db().appSettings.put(
            db::AppSettingsChanges{.themeMode = QStringLiteral("dark")}));
        QVERIFY(storeOneOfEach(m_fixture.db()));
        // Guards the test itself: if one class had no object before the sign-out, its zero
        // afterwards would prove nothing.
        QVERIFY(!userDataCounts(m_fixture.db()).contains(0));
        if (serverFails) {
            // Status 14 is UNAVAILABLE in gRPC, so the call reaches the backend and is journalled,
            // but the client sees a server that is down.
            QVERIFY(m_fixture.control().scriptStatus(kOnSignOut, 14, "down").ok());
        } else {
            // The row that does not tell the server also gets this answer. It stays unused there,
            // and the journal check below proves that no call was made.
            OnSignOutResponse ok;
            ok.set_success(true);
            QVERIFY(m_fixture.scriptAnswer(kOnSignOut, ok));
        }

        waitTask(m_fixture.state().account.signOut(executeOnSignOut));
        // The counts below read the database directly, so the queued writes have to be through
        // before they are taken.
        m_fixture.drainWriteQueue();

        const auto told = m_fixture.calls(kOnSignOut);
        QCOMPARE(told.size(), executeOnSignOut ? 1 : 0);
        // The call must carry the user's credentials, so it has to leave before the cloud sign-out
        // takes the user away. Moving it behind that step would break this check, even though the
        // local result would look the same.
        if (executeOnSignOut)
            QVERIFY(ControlClient::metadata(told.front(), "authorization"));
        QVERIFY(!m_fixture.app().auth()->currentUser());
        QCOMPARE(userDataCounts(m_fixture.db()), QList<qint64>(12, 0));
        QCOMPARE(m_fixture.db().realm->count<db::RMeeting>(), 1);
        // Settings are checked in both places that hold them, the database and the navigation
        // state. The "dark" theme stored above must have given way to the defaults.
        QCOMPARE(m_fixture.db().appSettings.get(), db::JAppSettings{});
        QCOMPARE(navigation->appSettings.get(), db::JAppSettings{});
        QVERIFY(navigation->uid.get().isEmpty());
        QVERIFY(!navigation->me.get());
        QVERIFY(navigation->friends.get().isEmpty());
        QCOMPARE(navigation->systemStatus.get(), state::ESystemStatus::none);
        // The user is signed out all the same when only the server did not hear of it: no alert.
        Q_UNUSED(serverFails);
        QVERIFY(m_alerts.isEmpty());
    }

    // A cloud sign-out that fails leaves the user signed in there: the user hears of it, after
    // everything local is done.
    void signOutShowsAFailedCloudSignOut() {
        auto* navigation = &m_fixture.navigation();
        navigation->systemStatus.set(state::ESystemStatus::main);
        QVERIFY(storeOneOfEach(m_fixture.db()));
        cloud::CloudAuth* auth = m_fixture.root().cloud().auth;
        // Without the auth object the cloud sign-out cannot succeed. The pointer is put back right
        // after the call and before any check, because a failing QtTest macro returns from the
        // function at once and would leave the null pointer to the tests that follow.
        m_fixture.root().cloud().auth = nullptr;
        waitTask(m_fixture.state().account.signOut(false));
        m_fixture.root().cloud().auth = auth;
        m_fixture.drainWriteQueue();

        QCOMPARE(userDataCounts(m_fixture.db()), QList<qint64>(12, 0));
        QCOMPARE(navigation->systemStatus.get(), state::ESystemStatus::none);
        // Comparing the whole list demands exactly one alert with this title and body. The text is
        // Korean because initTestCase() loaded the "ko" catalogue.
        QCOMPARE(m_alerts,
                 QStringList{QStringLiteral("로그아웃 실패|인터넷 연결을 확인해 주세요")});
    }

    void emailSignIn() {
        const QString email = QStringLiteral("someone@example.com");
        // The capture starts before the first request, so the search for secrets at the end covers
        // the whole exchange.
        core::LogCapture log;
        const StartSignInWithEmailResponse started =
            waitTask(m_fixture.api().auth.startSignInWithEmail(false, email));
        QVERIFY2(started.success(), "the backend did not start the e-mail sign-in");
        QVERIFY(!started.hash().empty());
        const auto start = ApiFixture::request<StartSignInWithEmailRequest>(
            m_fixture.calls(QStringLiteral("/ApiService/StartSignInWithEmail")).front());
        QVERIFY(start.has_languagecode() && !start.languagecode().empty());

        const auto outbox = m_fixture.control().outbox();
        QVERIFY(outbox && !outbox->isEmpty());
        // The outbox may hold mail for other addresses, so only mail to this one counts, and a
        // later mail with a code replaces an earlier one. The pattern takes a run of 4 to 8 digits
        // standing alone: "code 123456." gives 123456, while nine digits in a row give nothing.
        QString code;
        for (const cloud::OutboxMail& mail : *outbox) {
            if (QString::fromStdString(mail.to()) != email)
                continue;
            const auto match = QRegularExpression(QStringLiteral("\\b(\\d{4,8})\\b"))
                                   .match(QString::fromStdString(mail.body()));
            if (match.hasMatch())
                code = match.captured(1);
        }
        QVERIFY2(!code.isEmpty(), "no code in the outbox");
        const QString hash = QString::fromStdString(started.hash());
        // The wrong code must differ from the real one even if that happens to be 000000; then
        // 111111 is sent instead.
        const QString wrong =
            code == "000000" ? QStringLiteral("111111") : QStringLiteral("000000");

        // The wrong code goes first and with the same hash. The success that follows shows that
        // one refused attempt does not use up the sign-in.
        const auto refused =
            waitTask(m_fixture.api().auth.verifySignInWithEmail(email, hash, false, wrong));
        QVERIFY(!refused.success());
        QCOMPARE(refused.error(), EE_VERIFICATION_NOT_FOUND);

        const auto verified =
            waitTask(m_fixture.api().auth.verifySignInWithEmail(email, hash, true, code));
        QVERIFY(verified.success());
        QVERIFY(!verified.customtoken().empty());
        const auto user = waitTask(m_fixture.app().auth()->signInWithCustomToken(
            QString::fromStdString(verified.customtoken())));
        QVERIFY(user.ok());
        // The custom token must lead to the same user that the verification answer names, or the
        // cloud identity and the backend's user would drift apart.
        QCOMPARE(user->uid, QString::fromStdString(verified.user().id()));

        // Neither the code, nor its hash, nor the token reached the log.
        for (const QString& secret : {code, hash, QString::fromStdString(verified.customtoken())})
            QVERIFY(!log.contains(secret));
    }

    // No scripts: the backend's own answers from the first sign-in to the withdrawal.
    void journeyAgainstTheBackend() {
        auto* navigation = &m_fixture.navigation();
        // Undoes the sign-in done by init(), so that the journey starts without a user.
        waitTask(m_fixture.state().account.signOut(false));
        const QString uid = signInByEmail(QStringLiteral("journey@example.com"));
        QVERIFY(!uid.isEmpty());
        // signInByEmail() deals only with the API and the cloud sign-in and does not touch the
        // navigation state, so the uid is entered here before the startup runs.
        navigation->uid.set(uid);

        // A new account has no handle yet: registration.
        waitTask(m_fixture.state().userStartup.initializeUserData());
        QCOMPARE(navigation->systemStatus.get(), state::ESystemStatus::registerUser);
        QVERIFY(storedUser(m_fixture.db(), uid));

        QCOMPARE(valueOf(waitTask(m_fixture.api().auth.checkHandle("journey.one"))),
                 std::optional<bool>(true));
        QVERIFY(waitTask(m_fixture.api().auth.updateHandle("journey.one")));
        api::DefaultProfileInput profile;
        profile.givenName = QStringLiteral("Jo");
        profile.familyName = QStringLiteral("Urney");
        QVERIFY(waitTask(m_fixture.api().users.upsertDefaultProfile(profile)));
        // The same startup call as before now ends in main instead of registerUser, because the
        // account has got a handle and a default profile in between.
        waitTask(m_fixture.state().userStartup.initializeUserData());
        QCOMPARE(navigation->systemStatus.get(), state::ESystemStatus::main);
        QCOMPARE(navigation->me.get()->defaultProfile().handle(), "journey.one");

        // A user the backend never had is dropped from the local store by a search.
        QVERIFY(storeUser(m_fixture.db(), pUser("ghost"), std::nullopt));
        const auto searched = waitTask(m_fixture.api().users.searchUsers({uid, "ghost"}));
        QCOMPARE(searched.users.size(), 1);
        QVERIFY(!storedUser(m_fixture.db(), "ghost"));
        QVERIFY(waitTask(m_fixture.api().announcements.getAnnouncementList()));

        const auto found = waitTask(m_fixture.api().users.getUserWithHandle("journey.one"));
        QVERIFY(found && found->id() == uid);
        const auto friends = waitTask(m_fixture.api().users.getFriends());
        QVERIFY(friends && friends->isEmpty());
        QVERIFY(waitTask(m_fixture.api().users.getBlockedProfiles()));
        QVERIFY(waitTask(m_fixture.api().auth.getAppConfig()));
        const auto banned = waitTask(m_fixture.api().users.isBanned());
        QVERIFY(banned && !banned->isbanned());
        QVERIFY(waitTask(m_fixture.api().inquiries.createInquiry("text", {}, EIT_ETC,
                                                                 "reply@example.com", "title")));
        // An account that has not connected Notion still gets a proper answer to the upload, one
        // that asks for the connection, and not a failed call.
        const auto notion = waitTask(m_fixture.api().notion.uploadMeetingToNotion("meeting-x"));
        QVERIFY(notion && notion->shouldconnectnotion());

        QVERIFY(waitTask(m_fixture.state().account.withdraw()));
        QVERIFY(!m_fixture.app().auth()->currentUser());
        QVERIFY(navigation->uid.get().isEmpty());
        QVERIFY(m_fixture.signIn(kMe));
    }

    void emailFailureGivesUnsuccessfulResponse() {
        QVERIFY(m_fixture.control()
                    .scriptStatus(QStringLiteral("/ApiService/VerifySignInWithEmail"), 14, "down")
                    .ok());
        // This wrapper turns a failed call into an ordinary response with success set to false, so
        // its callers need only one check. has_success() tells that explicit false from a field
        // that was never set.
        const auto response =
            waitTask(m_fixture.api().auth.verifySignInWithEmail("a@b.c", "h", false, "1"));
        QVERIFY(response.has_success());
        QVERIFY(!response.success());
    }

    // Not knowing is not "not banned".
    void isBannedFailureIsNoAnswer() {
        QVERIFY(m_fixture.control()
                    .scriptStatus(QStringLiteral("/ApiService/IsBanned"), 14, "down")
                    .ok());
        // Unlike the e-mail verification, this wrapper hands the failure on as an error, and
        // status 14 must come out as one that is worth retrying.
        const auto banned = waitTask(m_fixture.api().users.isBanned());
        QVERIFY(!banned.ok());
        QVERIFY(core::isRetryable(banned.error()));
    }

    void socialSignIn() {
        SignInWithSocialResponse response;
        response.set_success(true);
        response.set_customtoken("custom-token-value");
        *response.mutable_user() = pUser("");
        const QString method = QStringLiteral("/ApiService/SignInWithSocial");
        QVERIFY(m_fixture.scriptAnswer(method, response));
        core::LogCapture log;
        const auto result = waitTask(m_fixture.api().auth.signInWithSocial(
            "apple-id-token-secret", "Family", "Given", true));
        QCOMPARE(result.customToken, "custom-token-value");
        // The scripted user has an empty id, and the wrapper gives no user for it, while the
        // custom token still comes through.
        QVERIFY(!result.user);
        const auto request =
            ApiFixture::request<SignInWithSocialRequest>(m_fixture.calls(method).front());
        // Presence and value are checked apart: the Google token is sent as an empty string,
        // whereas the Kakao token is not sent at all.
        QVERIFY(request.has_googleidtoken());
        QVERIFY(request.googleidtoken().empty());
        QVERIFY(!request.has_kakaoidtoken());
        QCOMPARE(request.appleidtoken(), "apple-id-token-secret");
        QVERIFY(!log.contains("apple-id-token-secret"));
        QVERIFY(!log.contains("custom-token-value"));

        // The response is reused, so it still holds the custom token. With success false the
        // wrapper must not pass that token on.
        response.set_success(false);
        QVERIFY(m_fixture.scriptAnswer(method, response));
        const auto refused = waitTask(m_fixture.api().auth.signInWithSocial("t", "", "", false));
        QVERIFY(refused.customToken.isEmpty());
    }

    void checkHandle_data() {
        QTest::addColumn<int>("answer"); // 0: success+canUse, 1: !success+canUse, 2: down
        // Three outcomes need an optional: true for usable, false for a refusal, and no value when
        // the server gave no answer. A plain bool would make an outage look like a taken handle.
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::newRow("usable") << 0 << std::optional<bool>(true);
        QTest::newRow("server says no") << 1 << std::optional<bool>(false);
        QTest::newRow("server down") << 2 << std::optional<bool>();
    }

    void checkHandle() {
        QFETCH(int, answer);
        QFETCH(std::optional<bool>, expected);
        const QString method = QStringLiteral("/ApiService/CheckHandle");
        if (answer == 2) {
            QVERIFY(m_fixture.control().scriptStatus(method, 14, "down").ok());
        } else {
            CheckHandleResponse response;
            response.set_success(answer == 0);
            // Permission to use the handle is given in both scripted answers, so only the success
            // flag differs. Row 1 therefore shows that canUse does not count without success.
            response.set_canuse(true);
            QVERIFY(m_fixture.scriptAnswer(method, response));
        }
        QCOMPARE(valueOf(waitTask(m_fixture.api().auth.checkHandle("handle"))), expected);
    }

    void updateHandleStoresTheUser() {
        UpdateHandleResponse response;
        response.set_success(true);
        *response.mutable_user() = pUser(kMe, "new-handle");
        QVERIFY(m_fixture.scriptAnswer(QStringLiteral("/ApiService/UpdateHandle"), response));
        const auto user = waitTask(m_fixture.api().auth.updateHandle("new-handle"));
        QVERIFY(user);
        // The returned user has to arrive both in the navigation state and in the database, so
        // both are read back after the one call.
        QCOMPARE(m_fixture.navigation().me.get()->defaultProfile().handle(), "new-handle");
        const auto stored = storedUser(m_fixture.db(), kMe);
        QVERIFY(stored && stored->defaultProfile);
        QCOMPARE(stored->defaultProfile->handle, "new-handle");
        QVERIFY(stored->fetchedAt);
    }

    void getAppConfig() {
        auto* navigation = &m_fixture.navigation();
        // Emptied first, so the configuration found later can only come from the call under test.
        navigation->appConfig.set(std::nullopt);
        const QString method = QStringLiteral("/ApiService/GetAppConfig");
        GetAppConfigResponse response;
        response.set_success(true);
        response.set_mustbeupdated(true);
        response.add_adminuserids("admin");
        QVERIFY(m_fixture.scriptAnswer(method, response));
        const auto answered = waitTask(m_fixture.api().auth.getAppConfig());
        QVERIFY(answered && answered->success());
        QVERIFY(navigation->appConfig.get());
        QVERIFY(navigation->appConfig.get()->mustBeUpdated);
        // The scripted answer sets no end of maintenance, and the missing value must be read as
        // the epoch.
        QVERIFY(navigation->appConfig.get()->maintenanceEndsAt.isEpoch());
        QCOMPARE(navigation->appConfig.get()->adminUserIds, QStringList{"admin"});
        const auto call = m_fixture.calls(method).front();
        QVERIFY(call.has_deadline_remaining_ms());
        // The window allows for travel time and rounding: 9,950 ms left passes, while 8,000 or
        // 30,000 ms fails. A changed timeout of the wrapper needs a new window here.
        QVERIFY2(call.deadline_remaining_ms() > 8000 && call.deadline_remaining_ms() <= 10500,
                 qPrintable(QString::number(call.deadline_remaining_ms())));
        QVERIFY(ControlClient::metadata(call, "authorization"));

        // "No" leaves the configuration as it was but still gives the answer.
        response.set_success(false);
        response.set_mustbeupdated(false);
        QVERIFY(m_fixture.scriptAnswer(method, response));
        const auto refused = waitTask(m_fixture.api().auth.getAppConfig());
        QVERIFY(refused && !refused->success());
        // The refused answer said false, so the true still found here is the value kept from the
        // first answer.
        QVERIFY(navigation->appConfig.get()->mustBeUpdated);

        QVERIFY(m_fixture.control().scriptStatus(method, 14, "down").ok());
        // A failed call gives no value at all, in contrast to the refusal above, which returns the
        // server's answer with success false.
        QVERIFY(!waitTask(m_fixture.api().auth.getAppConfig()));
    }

private:
    // The e-mail sign-in as the sign-in screen runs it, with the code from the backend's outbox;
    // the signed-in uid, or empty.
    QString signInByEmail(const QString& email) {
        const auto started = waitTask(m_fixture.api().auth.startSignInWithEmail(false, email));
        const auto outbox = m_fixture.control().outbox();
        if (!started.success() || !outbox)
            return {};
        QString code;
        // Takes exactly six digits. If a mail has no such number, captured(1) is an empty string,
        // and the verification is then asked with an empty code. The last mail to the address
        // decides.
        static const QRegularExpression digits(QStringLiteral("\\b(\\d{6})\\b"));
        for (const cloud::OutboxMail& mail : *outbox) {
            if (QString::fromStdString(mail.to()) == email)
                code = digits.match(QString::fromStdString(mail.body())).captured(1);
        }
        const auto verified = waitTask(m_fixture.api().auth.verifySignInWithEmail(
            email, QString::fromStdString(started.hash()), false, code));
        if (!verified.success())
            return {};
        const auto user = waitTask(m_fixture.app().auth()->signInWithCustomToken(
            QString::fromStdString(verified.customtoken())));
        return user.ok() ? user->uid : QString();
    }

    ApiFixture m_fixture;
    QStringList m_alerts;
};

// The class with Q_OBJECT lives in this .cpp, so the moc output has to be included after it for
// the program to link.
QTEST_MAIN(TestAuthWrappers)
#include "test_auth_wrappers.moc"
