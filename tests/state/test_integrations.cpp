// The HubSpot connection, mapping and contact sync, and the Notion connection and upload,
// against the local backend's stand-ins with a real secret service and the test browser.
#include "api/crm_client_service.h"
#include "api_test_support.h"
#include "app/branch_utils.h"
#include "app/deep_link_source.h"
#include "core/dot_env.h"
#include "core/logger.h"
#include "db/secure_storage.h"
#include "state/integrations/hubspot_auth.h"
#include "state/integrations/hubspot_mapping.h"
#include "state/integrations/hubspot_mapping_editor.h"
#include "state/integrations/hubspot_sync.h"
#include "state/integrations/integration_flows.h"
#include "state/integrations/oauth_service.h"
#include "support/test_browser.h"
#include "virtual_timers.h"
#include "wait_for.h"
#include "wire/method_table.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;
using state::HubSpotMapping;

namespace {

// The account initTestCase signs in. The HubSpot tests that switch to another user sign this one
// back in at their end, because the tests after them build requests and presets for this id.
const QString kMe = QStringLiteral("hub-me");
// Prefix of the full method path. The journal lookup and the scripted answers both append a bare
// method name to it, as in "/crm.CrmIntegrationService/GetHubSpotToken", so the closing slash has
// to stay.
const QString kCrm = QStringLiteral("/crm.CrmIntegrationService/");

// Builds a guest from only the fields contact sync works with. The optional ones run linkedin,
// company, position, name, and all are strings, so a swapped pair still compiles and only shows up
// as a wrong contact.
models::JGuestProfile guest(QString id, QString email, QString linkedin = {}, QString company = {},
                            QString position = {}, QString name = {}) {
    models::JGuestProfile::Fields f;
    f.id = std::move(id);
    f.email = std::move(email);
    f.linkedinId = std::move(linkedin);
    f.companyName = std::move(company);
    f.companyPosition = std::move(position);
    f.name = std::move(name);
    return models::JGuestProfile(std::move(f));
}

models::JProfile user(QString id, QString email, QString linkedin = {}, QString name = {}) {
    models::JProfile::Fields f;
    f.id = std::move(id);
    f.email = std::move(email);
    f.linkedinId = std::move(linkedin);
    f.name = std::move(name);
    f.companyName = QStringLiteral("Never sent");
    return models::JProfile(std::move(f));
}

// The participant ids and the two profile lists are independent: an id with no profile is allowed,
// and the sync test uses one ("nm:No Mail") for a person without an address.
models::JMeeting meeting(QString id, QStringList participants, QList<models::JGuestProfile> guests,
                         QList<models::JProfile> users) {
    models::JMeeting::Fields f;
    f.id = std::move(id);
    f.participantIds = std::move(participants);
    f.guestProfiles = std::move(guests);
    f.userProfiles = std::move(users);
    return models::JMeeting(std::move(f));
}

// Runs what is already queued without waiting for anything. It makes five rounds because a resumed
// coroutine may queue further events that need another round. Work that waits on the network or a
// real timer needs waitTask or waitUntil instead.
void pump() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Runs the HubSpot and Notion flows end to end against one backend and one token store shared by
// all tests. Qt Test calls the private slots in declaration order, and a slot ending in _data
// supplies the rows that the slot of the same name reads with QFETCH. Order matters at the end:
// the log check needs the secrets the earlier tests gathered, and the sign-out comes last. Stored
// tokens and presets outlive a test, so one that needs a clean start must arrange it itself.
class IntegrationsTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;
    std::unique_ptr<core::LogCapture> m_log;
    // Every token, code and state the tests saw: none may reach the log.
    QStringList m_secrets;

    api::CrmClientService& crm() { return m_fixture.api().crm; }
    state::HubSpotTokenStore& tokens() { return m_fixture.state().hubspotTokens; }
    // One shared object: the connections built by parts() raise their events here, and the tests
    // spy on it and add pending states to it. A state left pending would still be there for the
    // next test.
    state::HubSpotAuthEvents& events() { return m_fixture.state().hubspotEvents; }
    // The Notion settings, read from the root's "release.env" at each connect.
    std::function<state::NotionOAuthConfig()> notionConfig() {
        // The lambda holds a reference to the fixture's environment, not a copy of the settings,
        // so the environment must outlive every service given this function, and values loaded
        // later are seen at the next call.
        return [&env = m_fixture.env()] { return state::NotionOAuthConfig::fromEnvironment(env); };
    }

    // Everything a connection or sync flow needs, wired to the shared fixture. The user id is
    // passed as a function, so it follows a later sign-in. Tests that deliver the return link
    // themselves pass an empty opener, and a null timer source means the system's timers.
    state::HubSpotParts parts(state::OpenUrl open,
                              std::shared_ptr<core::TimerSource> timers = nullptr) {
        return state::HubSpotParts{
            .crm = crm(),
            .tokens = tokens(),
            .events = events(),
            .uid = [this] { return m_fixture.navigation().uid.get(); },
            .openUrl = std::move(open),
            .timers = timers ? timers : core::TimerSource::system(),
        };
    }

    // Counts from the last clearing of the journal. init() clears it before each row, and some
    // tests clear it again midway to leave their own setup calls out of the count.
    QList<cloud::JournalEntry> calls(const char* method) {
        return m_fixture.calls(kCrm + QLatin1String(method));
    }

    // Flattens two layers into one: a read that fails and a read that finds no token both give
    // nullopt. Tests that must tell these apart call the store directly.
    std::optional<QString> storedToken() {
        const auto token = waitTask(tokens().getAccessToken());
        return token ? *token : std::nullopt;
    }

    // Collects the secrets of a return link for the log check at the end. It has to see the link
    // as the browser handed it on, so callers run it before they alter or deliver the link.
    void remember(const QUrl& link) {
        const QUrlQuery query(link);
        for (const char* key : {"code", "state", "accessToken"}) {
            const QString value = query.queryItemValue(QString::fromLatin1(key));
            if (value.size() >= 8)
                m_secrets.append(value);
        }
    }

    // A consent answered in the browser for the signed-in user; the link the browser hands on.
    QUrl consentLink(TestBrowser::Answer answer, QString* state) {
        // The server issues the consent address together with the state that the return link must
        // carry. The request is made for kMe whoever is signed in, so callers should be running as
        // that user.
        crm::GetHubSpotAuthUrlRequest request;
        request.set_userid(kMe.toStdString());
        const auto url = waitTask(crm().client().call(wire::methods::getHubSpotAuthUrl, request));
        if (!url)
            return {};
        *state = QString::fromStdString(url->state());
        // No link handler is given, so the return link is only recorded in handedOff() and reaches
        // no connection. The caller decides what to change in it and when to deliver it.
        TestBrowser browser({});
        browser.setAnswer(answer);
        // Created before the page is opened, so the signal cannot fire unseen. If the browser is
        // not idle within 5 s, or handed on no link, the caller gets an empty QUrl, though *state
        // is already filled.
        QSignalSpy idle(&browser, &TestBrowser::idle);
        browser.open(QUrl(QString::fromStdString(url->authorizationurl())));
        if (!idle.wait(5000) || browser.handedOff().isEmpty())
            return {};
        remember(browser.handedOff().constFirst());
        return browser.handedOff().constFirst();
    }

    // The test browser, the "mavunt:" links it is handed going to a connection's OAuth return.
    struct LinkedBrowser {
        // The connection needs the browser's opener and the link service needs the connection, so
        // the two cannot be built in one step. Until returnTo() is called, a link is remembered
        // but goes nowhere. The handler captures this, so the struct must stay where it was built.
        explicit LinkedBrowser(IntegrationsTest* test)
            : browser([this, test](const QUrl& link) {
                  test->remember(link);
                  if (links)
                      links->handleDeepLink(link);
              }) {}
        // Closes the loop between browser and connection, and must run before anything opens a
        // consent page. The four null arguments are the Notion side of the service, which HubSpot
        // returns do not use.
        void returnTo(state::HubSpotConnection& connection) {
            links = std::make_unique<state::MavuntOAuthService>(nullptr, nullptr, nullptr, nullptr,
                                                                &connection);
        }
        TestBrowser browser;
        std::unique_ptr<state::MavuntOAuthService> links;
    };

    // The consent pages the browser opened.
    static int consentPages(const TestBrowser& browser) {
        // Compares the path alone, because each consent address carries a different query, and
        // other pages the browser passes through are not counted.
        int pages = 0;
        for (const QUrl& url : browser.visited())
            pages += url.path() == QLatin1String("/hubspot/oauth/authorize") ? 1 : 0;
        return pages;
    }

    // Signs in a user the backend has never seen connect HubSpot, with no stored token.
    bool signInNewUser(const QString& uid) {
        // The sign-in comes first so that the clearing is done as the new user; if the sign-in
        // fails, && skips the clearing and the stored tokens stay as they were.
        return m_fixture.signIn(uid) && waitTask(tokens().clear()).ok();
    }

    // The clock is frozen because the editor names new rows after the millisecond: editorParts(42)
    // makes the key "custom_42". The ensureAuth given here answers false, so an editor under test
    // cannot gain a connection by asking for one.
    state::HubSpotMappingEditor::Parts editorParts(qint64 nowMs = 1'700'000'000'000) {
        return state::HubSpotMappingEditor::Parts{
            .crm = &crm(),
            .accessToken = storedToken(),
            .ensureAuth = [] { return []() -> QCoro::Task<bool> { co_return false; }(); },
            .uid = [this] { return m_fixture.navigation().uid.get(); },
            .nowMs = [nowMs] { return nowMs; },
        };
    }

    // Writes the preset through the raw server call, bypassing the mapping code that the tests
    // then exercise. The entries go out in list order, and startPrunesOnlyAfterASuccessfulLoad
    // compares the keys in that same order.
    bool storePreset(const QList<std::pair<QString, QString>>& entries) {
        crm::SavePropertyPresetRequest request;
        request.set_userid(kMe.toStdString());
        request.set_provider("hubspot");
        for (const auto& [crmField, appField] : entries) {
            crm::PropertyMapping* mapping = request.add_mappings();
            mapping->set_crmfield(crmField.toStdString());
            mapping->set_appfield(appField.toStdString());
        }
        // Both checks are needed: the call can succeed while the reply itself reports that nothing
        // was saved.
        const auto saved =
            waitTask(crm().client().call(wire::methods::savePropertyPreset, request));
        return saved && saved->success();
    }

private slots:
    void initTestCase() {
        // Started before the backend, so that what is logged during start-up is searched for
        // secrets too.
        m_log = std::make_unique<core::LogCapture>();
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The backend has to be running before it can supply this text. notionConfig() later reads
        // the Notion settings from the environment filled here.
        m_fixture.env().loadFromText(m_fixture.backend().releaseEnv());
        QVERIFY(crm().init().ok());
        QVERIFY(m_fixture.signIn(kMe));
        QVERIFY(waitTask(tokens().clear()).ok());
    }

    void cleanupTestCase() {
        // Capture ends before the backend stops, so shutdown lines are not collected; the log
        // check has run by then.
        m_log.reset();
        m_fixture.stop();
    }

    void init() {
        // Runs before each data row as well as each test, so a scripted failure in one row cannot
        // answer a call in the next, and call counts start at zero. Tokens and presets are left
        // alone.
        QVERIFY(m_fixture.control().clearScripts().ok());
        QVERIFY(m_fixture.control().clearJournal().ok());
    }

    // ---- Token store

    void tokenValidity_data() {
        // The clock in this test stands at 1000000, so the first two rows sit on either side of
        // the margin: 60 s left is already too little, 61 s is enough. An unreadable or absent
        // expiry counts as expired.
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<bool>("valid");
        QTest::newRow("60 s ahead") << "1000060" << false;
        QTest::newRow("61 s ahead") << "1000061" << true;
        QTest::newRow("not a number") << "soon" << false;
        QTest::newRow("nothing stored") << "" << false;
    }

    void tokenValidity() {
        QFETCH(QString, expiry);
        QFETCH(bool, valid);
        db::SecureStorage& store = m_fixture.db().secureStorage;
        // A second store over the same secure storage with its own fixed user and clock, so the
        // answer depends only on the expiry written below.
        state::HubSpotTokenStore fixed(
            store, [] { return kMe; }, [] { return qint64(1'000'000); });
        // Saving first puts the token and its owner in place; only the expiry is then replaced.
        // Without this, each invalid row would pass simply because no token was stored.
        QVERIFY(waitTask(fixed.save(QStringLiteral("t"), 0, QString(), kMe)).ok());
        // In the row with no expiry the key is removed, which is a different case from storing an
        // empty string under it.
        if (expiry.isEmpty())
            QVERIFY(waitTask(store.remove(QString::fromLatin1(fixed.kExpiry))).ok());
        else
            QVERIFY(waitTask(store.write(QString::fromLatin1(fixed.kExpiry), expiry)).ok());
        const auto answer = waitTask(fixed.isValid());
        // Even the expiry "soon" must give a plain false. A value that cannot be read as a number
        // is not reported as an error.
        QVERIFY(answer.ok());
        QCOMPARE(*answer, valid);
        // The storage is shared with tokens(), so the test token has to go before the connection
        // tests look for one.
        QVERIFY(waitTask(fixed.clear()).ok());
    }

    // Tokens stored for another account are not this user's connection.
    void anotherUsersTokenIsUnused() {
        // The token has an hour left, so its owner is the only thing that can make it unusable
        // here.
        QVERIFY(waitTask(tokens().save(QStringLiteral("other-token"), 3600, QStringLiteral("r"),
                                       QStringLiteral("someone-else")))
                    .ok());
        // A failed read falls back to true and so fails the comparison; an error cannot pass for
        // the expected "not valid".
        QCOMPARE(waitTask(tokens().isValid()).valueOr(true), false);
        QVERIFY(!storedToken().has_value());
        QVERIFY(waitTask(tokens().clear()).ok());
    }

    // ---- Connecting

    // A user never connected: one consent page, the browser's return, and a stored token.
    void consentConnectsOnce() {
        LinkedBrowser linked(this);
        TestBrowser& browser = linked.browser;
        state::HubSpotConnection connection(parts(browser.opener()));
        linked.returnTo(connection);
        // Both spies exist before the connect starts, because the signals are raised while
        // waitTask is still running.
        QSignalSpy connected(&events(), &state::HubSpotAuthEvents::connected);
        QSignalSpy notices(&connection, &state::HubSpotConnection::notice);
        const auto ensured = waitTask(connection.ensureHubSpotOAuth());
        QVERIFY(ensured.ok());
        QVERIFY(*ensured);
        QCOMPARE(consentPages(browser), 1);
        QCOMPARE(connected.size(), 1);
        QVERIFY(!notices.isEmpty());
        // Only the last notice is compared, since other notices may come before the one that
        // reports success.
        QCOMPARE(notices.last().at(0).toString(),
                 QString::fromUtf8(state::HubSpotConnection::kConnectedToast));
        const auto token = storedToken();
        QVERIFY(token && !token->isEmpty());
        // This token was fetched from the server and not taken from the link, so remember() has
        // not seen it and it must be added by hand.
        m_secrets.append(*token);
        // A stored token with time left answers without the server.
        QVERIFY(m_fixture.control().clearJournal().ok());
        QVERIFY(waitTask(connection.repository().isConnected()));
        QVERIFY(calls("GetHubSpotToken").isEmpty());
    }

    // The road as the program runs it, for a connect it started: the consent page in the
    // browser, HubSpot's answer to the backend's callback (the code traded over HTTP), the return
    // link handed to a later start that forwards it over the single-instance socket, the running
    // program's link source, the OAuth return, and the access token fetched from the server.
    void connectsThroughTheProgramsLinkRoad() {
        // The test before this one leaves a stored token behind; without clearing it, the check
        // for a token at the end would prove nothing.
        QVERIFY(waitTask(tokens().clear()).ok());
        app::SingleInstance running{QString()};
        QVERIFY(running.listen().ok());
        // No opener is given because the test plays the part of the program that starts the
        // connect: it asks for the address, marks the state pending and opens the browser itself.
        state::HubSpotConnection connection(parts({}));
        state::MavuntOAuthService oauth(nullptr, nullptr, nullptr, nullptr, &connection);
        app::BranchUtils::forwardOAuthReturns(&running, oauth);
        crm::GetHubSpotAuthUrlRequest request;
        request.set_userid(kMe.toStdString());
        const auto url = waitTask(crm().client().call(wire::methods::getHubSpotAuthUrl, request));
        QVERIFY(url);
        const QString state = QString::fromStdString(url->state());
        m_secrets.append(state);
        // Must happen before the browser opens. A return whose state is not pending is ignored, as
        // the first row of returnLinks shows, so the token would never be fetched.
        events().addPending(state);
        int forwarded = 0;
        // Acts as the later start of the program: it passes the link over the socket and counts it
        // only if the call succeeded and the running instance took it.
        TestBrowser browser([&](const QUrl& link) {
            remember(link);
            const auto taken = app::SingleInstance::forwardToRunning(link.toString());
            forwarded += taken.ok() && *taken ? 1 : 0;
        });
        QSignalSpy connected(&events(), &state::HubSpotAuthEvents::connected);
        QSignalSpy idle(&browser, &TestBrowser::idle);
        QVERIFY(browser.open(QUrl(QString::fromStdString(url->authorizationurl()))));
        QVERIFY(idle.wait(10000));
        QCOMPARE(forwarded, 1);
        // The link still has to cross the socket and the token be fetched after the browser is
        // idle, so connected may come before or after this point. The spy's wait() looks only for
        // a new signal, hence the size check first.
        QVERIFY(connected.size() == 1 || connected.wait(10000));
        // The events object outlives this test, so the state is withdrawn here; left pending, it
        // would still be accepted in a later test.
        events().endPending(state);
        const auto token = storedToken();
        QVERIFY(token && !token->isEmpty());
        m_secrets.append(*token);
        // The token works against HubSpot's property list through the server.
        crm::GetUserDefinedPropertiesRequest asked;
        asked.set_accesstoken(token->toStdString());
        const auto properties =
            waitTask(crm().client().call(wire::methods::getUserDefinedProperties, asked));
        QVERIFY(properties);
        QVERIFY(properties->success());
        QVERIFY(properties->properties_size() > 0);
    }

    // Server answers that are no connection: the consent page opens once, and the token is the
    // one the new connection gives. A needsReauth answer forgets a stored token that is still
    // valid (else the connection check would pass on it and the page never open); an expired
    // server token is not a connection.
    void answersThatAreNoConnectionOpenTheConsent_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("needsReauth, a valid token stored") << "reauth";
        QTest::newRow("an expired token") << "expired";
    }

    void answersThatAreNoConnectionOpenTheConsent() {
        QFETCH(QString, answer);
        // Each row gets its own account, "hub-reauth" or "hub-expired", so the consent given in
        // the first row does not leave the second row's user already connected.
        const QString uid = QStringLiteral("hub-") + answer;
        QVERIFY(signInNewUser(uid));
        crm::GetHubSpotTokenResponse scripted;
        scripted.set_success(true);
        if (answer == QLatin1String("reauth")) {
            // The reply succeeds but asks for a new consent, while the token saved next has an
            // hour left and would pass isValid(). The flow therefore has to drop that token before
            // checking the connection.
            scripted.set_needsreauth(true);
            QVERIFY(
                waitTask(tokens().save(QStringLiteral("stale-token"), 3600, QString(), uid)).ok());
        } else {
            scripted.set_isconnected(true);
            scripted.set_accesstoken("expired-token");
            // The reply claims a connection, yet its token ran out ten seconds ago by the store's
            // own clock, so the flow must judge the expiry and not just the isConnected flag.
            scripted.set_expiresat(tokens().nowSeconds() - 10);
        }
        QVERIFY(m_fixture.control()
                    .scriptResponse(kCrm + QStringLiteral("GetHubSpotToken"),
                                    QByteArray::fromStdString(scripted.SerializeAsString()))
                    .ok());
        LinkedBrowser linked(this);
        TestBrowser& browser = linked.browser;
        state::HubSpotConnection connection(parts(browser.opener()));
        linked.returnTo(connection);
        const auto token = waitTask(connection.getFreshHubSpotToken(uid));
        QVERIFY2(token.ok(), qPrintable(token ? QString() : token.error().toString()));
        m_secrets.append(*token);
        QCOMPARE(consentPages(browser), 1);
        // Neither the token stored beforehand nor the one in the scripted reply may come back; the
        // result has to stem from the consent just given.
        QVERIFY(*token != QLatin1String("stale-token"));
        QVERIFY(*token != QLatin1String("expired-token"));
        // The new connection's token is stored in place of the old one.
        const QString stored = storedToken().value_or(QString());
        QVERIFY(!stored.isEmpty() && stored != QLatin1String("stale-token"));
        m_secrets.append(stored);
        QVERIFY(m_fixture.signIn(kMe));
    }

    // A user who never connected taps Sync HubSpot and refuses the consent: one page, no sync.
    void aNeverConnectedSyncTapOpensOneConsentPage() {
        QVERIFY(signInNewUser(QStringLiteral("hub-never")));
        LinkedBrowser linked(this);
        TestBrowser& browser = linked.browser;
        browser.setAnswer(TestBrowser::Answer::Deny);
        // Set by the callback that stands for the contact sheet. It must remain false, because a
        // refused consent has to end the flow before any contacts are offered.
        bool offered = false;
        state::HubSpotSyncFlow flow(parts(browser.opener()),
                                    [&](QList<models::JGuestProfile>, QStringList preselected)
                                        -> QCoro::Task<std::optional<QStringList>> {
                                        offered = true;
                                        co_return preselected;
                                    });
        // The flow owns its connection, so the browser's return goes to that one; a separate
        // connection would not end the wait inside the tap.
        linked.returnTo(flow.connection());
        waitTask(
            flow.onTap(meeting(QStringLiteral("m-never"), {QStringLiteral("hub-never")}, {}, {})));
        QVERIFY(!flow.isSyncing());
        QCOMPARE(consentPages(browser), 1);
        QVERIFY(!offered);
        QVERIFY(calls("SyncContactsToHubSpot").isEmpty());
        QVERIFY(m_fixture.signIn(kMe));
    }

    // Only a return for a pending connect's state counts; the token is the server's, never
    // the link's.
    void returnLinks_data() {
        // The change column names what is altered in an otherwise genuine link. The rows with
        // planted tokens come in both kinds, pending and not, to show that tokens in a link
        // neither make a connection nor replace the server's token.
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("stored");
        QTest::newRow("no pending connect") << false << "" << false;
        QTest::newRow("wrong state") << true << "state" << false;
        QTest::newRow("error") << true << "error" << false;
        QTest::newRow("tokens in the query") << false << "tokens" << false;
        QTest::newRow("right state") << true << "" << true;
        QTest::newRow("right state, tokens in the query") << true << "tokens" << true;
    }

    void returnLinks() {
        QFETCH(bool, pending);
        QFETCH(QString, change);
        QFETCH(bool, stored);
        // Rows that end connected leave a token behind, which would make a later row expecting
        // none fail.
        QVERIFY(waitTask(tokens().clear()).ok());
        QString state;
        QUrl link = consentLink(TestBrowser::Answer::Allow, &state);
        QVERIFY(link.isValid());
        if (pending)
            events().addPending(state);
        QUrlQuery query(link);
        if (change == QLatin1String("state")) {
            // The real state is removed first; adding alone would leave two state values in the
            // query and the test would depend on which one is read.
            query.removeAllQueryItems(QStringLiteral("state"));
            query.addQueryItem(QStringLiteral("state"), QStringLiteral("planted-state"));
        } else if (change == QLatin1String("error")) {
            // The valid code and the pending state stay in the link, so the error is the only
            // reason left to reject it.
            query.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        } else if (change == QLatin1String("tokens")) {
            query.addQueryItem(QStringLiteral("accessToken"), QStringLiteral("planted-token"));
            query.addQueryItem(QStringLiteral("refreshToken"), QStringLiteral("planted-refresh"));
            query.addQueryItem(QStringLiteral("expiresIn"), QStringLiteral("9999"));
        }
        link.setQuery(query);
        state::HubSpotConnection connection(parts({}));
        QSignalSpy connected(&events(), &state::HubSpotAuthEvents::connected);
        QSignalSpy notices(&connection, &state::HubSpotConnection::notice);
        waitTask(connection.handleOAuthReturn(link));
        const auto token = storedToken();
        QCOMPARE(token.has_value(), stored);
        QCOMPARE(connected.size(), stored ? 1 : 0);
        if (stored) {
            // In the row with planted tokens, this is what separates a token fetched from the
            // server from one copied out of the link.
            QVERIFY(*token != QLatin1String("planted-token"));
            m_secrets.append(*token);
            QCOMPARE(notices.size(), 1);
            QCOMPARE(notices[0][0].toString(),
                     QString::fromUtf8(state::HubSpotConnection::kConnectedToast));
        } else {
            QVERIFY(notices.isEmpty());
        }
        events().endPending(state);
    }

    // Polling for 45 s, then only a connected event: consent at 60 s still counts; without one
    // the wait ends false at about 90 s.
    void waitForConnectedOnVirtualTime_data() {
        // Consent at 20 s falls in the polling phase and at 60 s after it, when only the event can
        // end the wait. The -1 never equals a second of the loop, so that row gets no consent at
        // all. The last column is the second by which the wait must have ended.
        QTest::addColumn<int>("consentAtS");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("doneByS");
        QTest::newRow("consent at 60 s") << 60 << true << 61;
        QTest::newRow("consent at 20 s") << 20 << true << 22;
        QTest::newRow("no consent") << -1 << false << 92;
    }

    void waitForConnectedOnVirtualTime() {
        QFETCH(int, consentAtS);
        QFETCH(bool, connected);
        QFETCH(int, doneByS);
        auto timers = std::make_shared<VirtualTimers>();
        state::HubSpotAuthEvents localEvents;
        bool consent = false;
        std::optional<bool> result;
        core::TaskScope scope;
        auto check = [&consent]() -> QCoro::Task<bool> { co_return consent; };
        // The coroutine takes all it needs as parameters and captures nothing. Parameters are kept
        // in the coroutine's frame, whereas captures would belong to the temporary lambda, which
        // is gone at the end of this statement.
        scope.start([](auto check, state::HubSpotAuthEvents* events, VirtualTimers* timers,
                       std::optional<bool>* out, core::TaskScope* owner) -> QCoro::Task<void> {
            auto waiting = state::waitForConnected(check, *events, *timers, owner);
            *out = co_await std::move(waiting);
        }(check, &localEvents, timers.get(), &result, &scope));
        // Each turn moves the clock by one second and then lets the resumed code run, since
        // advancing the timers alone does not finish the coroutine. The limit of 100 lies beyond
        // the longest allowed wait of 92.
        for (int second = 1; second <= 100 && !result; ++second) {
            timers->advance(1000);
            if (second == consentAtS) {
                // The flag is raised before the event, so a check prompted by the event already
                // finds the consent.
                consent = true;
                localEvents.notifyConnected();
            }
            pump();
            if (second == 90 && !connected)
                QVERIFY(!result.has_value());
            // With consent at 60 the wait may end in that same turn or in the next; if second 61
            // passes without a result, the row fails here instead of running on.
            if (!result && second >= doneByS)
                QFAIL(qPrintable(QStringLiteral("still waiting at %1 s").arg(second)));
        }
        QVERIFY(result.has_value());
        QCOMPARE(*result, connected);
    }

    // The browser's return comes back while the wait's first check still runs: a refusal ends
    // the wait at once, a connection passes at once; neither waits out the 90 s.
    void aReturnDuringTheFirstCheckCounts_data() {
        QTest::addColumn<bool>("allow");
        QTest::newRow("refused") << false;
        QTest::newRow("connected") << true;
    }

    void aReturnDuringTheFirstCheckCounts() {
        QFETCH(bool, allow);
        auto timers = std::make_shared<VirtualTimers>();
        state::HubSpotAuthEvents localEvents;
        const QString state = QStringLiteral("pending-state");
        localEvents.addPending(state);
        bool consent = false;
        int checks = 0;
        // The first check takes 20 ms of real time and schedules the return to arrive within it.
        // It then answers false even if consent has come meanwhile, like a read that began too
        // early. The wait has to notice the event itself, or it would miss it.
        auto check = [&]() -> QCoro::Task<bool> {
            if (++checks == 1) {
                // The return arrives while the secure store is read.
                QTimer::singleShot(0, &localEvents, [&] {
                    if (allow) {
                        consent = true;
                        localEvents.notifyConnected();
                    } else {
                        localEvents.notifyRefused(state);
                    }
                });
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
                co_return false;
            }
            co_return consent;
        };
        std::optional<bool> result;
        core::TaskScope scope;
        scope.start([](auto check, state::HubSpotAuthEvents* events, VirtualTimers* timers,
                       QString state, std::optional<bool>* out,
                       core::TaskScope* owner) -> QCoro::Task<void> {
            // The state is passed along here so that the wait can recognise a refusal:
            // notifyRefused names the state it belongs to, while a connected event carries none.
            auto waiting = state::waitForConnected(check, *events, *timers, owner, state);
            *out = co_await std::move(waiting);
        }(check, &localEvents, timers.get(), state, &result, &scope));
        // The virtual clock is never advanced in this test, so neither polling nor the 90 s limit
        // can end the wait. A result within 2 s of real time can only come from the event.
        QVERIFY(waitUntil([&] { return result.has_value(); }, 2000));
        QCOMPARE(*result, allow);
    }

    // ---- Mapping

    void wireConversion_data() {
        // In the last row company is sent twice, with a and then c. The result is company=c
        // followed by phone=b: the later value wins, but the key keeps its first position. An
        // entry missing either side is dropped.
        QTest::addColumn<QStringList>("crmFields");
        QTest::addColumn<QStringList>("appFields");
        QTest::addColumn<QStringList>("expected"); // key=value
        QTest::newRow("trimmed") << QStringList{" email "} << QStringList{"email"}
                                 << QStringList{"email=email"};
        QTest::newRow("empty side skipped")
            << QStringList{"email", ""} << QStringList{"", "x"} << QStringList{};
        QTest::newRow("later replaces")
            << QStringList{"company", "phone", "company"} << QStringList{"a", "b", "c"}
            << QStringList{"company=c", "phone=b"};
    }

    void wireConversion() {
        QFETCH(QStringList, crmFields);
        QFETCH(QStringList, appFields);
        QFETCH(QStringList, expected);
        google::protobuf::RepeatedPtrField<crm::PropertyMapping> wire;
        for (qsizetype i = 0; i < crmFields.size(); ++i) {
            crm::PropertyMapping* entry = wire.Add();
            entry->set_crmfield(crmFields[i].toStdString());
            entry->set_appfield(appFields[i].toStdString());
        }
        const HubSpotMapping mapping = state::fromProto(wire);
        QStringList got;
        for (const auto& [key, value] : mapping.entries())
            got.append(key + QLatin1Char('=') + value);
        QCOMPARE(got, expected);
        // And back: blank sides never leave.
        HubSpotMapping withBlank = mapping;
        // The blank entry is part of the mapping in memory but is not sent, so the wire list keeps
        // the size it had before the entry was added.
        withBlank.set(QStringLiteral("custom_1"), QString());
        QCOMPARE(state::toProto(withBlank).size(), mapping.size());
    }

    // A new user's default preset is stored once and given back.
    void defaultPresetSavedOnce() {
        QVERIFY(m_fixture.signIn(QStringLiteral("hub-new")));
        // This ensureAuth answers false, so the default preset has to be stored and returned
        // without a HubSpot connection.
        const auto noAuth = [] { return []() -> QCoro::Task<bool> { co_return false; }(); };
        const auto mapping =
            waitTask(state::getOrCreatePreset(crm(), noAuth, QStringLiteral("hub-new")));
        QVERIFY(mapping.ok());
        QCOMPARE(*mapping, HubSpotMapping::defaults());
        QCOMPARE(calls("SavePropertyPreset").size(), 1);
        const auto again =
            waitTask(state::getOrCreatePreset(crm(), noAuth, QStringLiteral("hub-new")));
        QCOMPARE(*again, HubSpotMapping::defaults());
        // Still one save after the second request, which shows that the second answer was the
        // stored preset and not a freshly created default.
        QCOMPARE(calls("SavePropertyPreset").size(), 1);
        QVERIFY(m_fixture.signIn(kMe));
    }

    // Stored keys HubSpot no longer knows go only when HubSpot's property list says so.
    void startPrunesOnlyAfterASuccessfulLoad_data() {
        QTest::addColumn<bool>("loadFails");
        QTest::newRow("properties loaded") << false;
        QTest::newRow("property load failed") << true;
    }

    void startPrunesOnlyAfterASuccessfulLoad() {
        QFETCH(bool, loadFails);
        // "hs_foo" is no property in the backend's list. It is the one entry the editor should
        // remove, and only when that list has really been loaded.
        QVERIFY(storePreset({{"email", "email"}, {"hs_foo", "x"}}));
        if (loadFails)
            QVERIFY(m_fixture.control()
                        .scriptStatus(kCrm + QStringLiteral("GetUserDefinedProperties"),
                                      int(grpc::StatusCode::INVALID_ARGUMENT),
                                      QStringLiteral("scripted"))
                        .ok());
        state::HubSpotMappingEditor editor(editorParts());
        QSignalSpy notices(&editor, &state::HubSpotMappingEditor::notice);
        editor.start();
        // start() returns before loading is done, so the test waits for the flag; the pump after
        // it lets events queued at that moment arrive before the notices are counted.
        QVERIFY(waitUntil([&] { return !editor.isLoading(); }));
        pump();
        if (loadFails) {
            // After a failed load the editor cannot know which keys still exist, so it keeps them
            // all and reports the error instead of deleting the user's rows.
            QCOMPARE(editor.mapping().keys(), (QStringList{"email", "hs_foo"}));
            QVERIFY(editor.loadError().has_value());
            QVERIFY(notices.isEmpty());
        } else {
            QCOMPARE(editor.mapping().keys(), QStringList{"email"});
            QVERIFY(!editor.loadError().has_value());
            QVERIFY(editor.hubspotFields().contains(QStringLiteral("lifecyclestage")));
            // "email" is both a mapped key and a HubSpot property, yet the choice list may show it
            // only once.
            QCOMPARE(editor.hubspotFields().count(QStringLiteral("email")), 1);
            QCOMPARE(editor.hubspotItemText(QStringLiteral("lifecyclestage")),
                     QStringLiteral("lifecyclestage  —  Lifecycle Stage"));
            QCOMPARE(notices.size(), 1);
            QCOMPARE(notices[0][0].toString(),
                     QStringLiteral("1 mapping(s) removed (field no longer exists in HubSpot)."));
        }
    }

    void rowEdits() {
        // The editor is never started here, so it holds the default mapping and nothing from the
        // server. The sizes below are measured against those defaults.
        state::HubSpotMappingEditor editor(editorParts(42));
        // Two presses in the same millisecond make one row.
        editor.addCustomRow();
        editor.addCustomRow();
        QCOMPARE(editor.mapping().size(), HubSpotMapping::defaults().size() + 1);
        QVERIFY(editor.mapping().contains(QStringLiteral("custom_42")));
        // A new row moved onto an existing key: one row of that key, holding the moved value.
        editor.chooseKey(QStringLiteral("custom_42"), QStringLiteral("company"));
        // With N default rows, the new row made N + 1; moving it onto company, which already
        // exists, merges the two and gives N again. The moved row had no app field yet, so company
        // ends up empty and its former value is gone.
        QCOMPARE(editor.mapping().size(), HubSpotMapping::defaults().size());
        QCOMPARE(editor.mapping().keys().count(QStringLiteral("company")), 1);
        QCOMPARE(editor.mapping().value(QStringLiteral("company")), QString());
        // A key not yet mapped goes to the end with the row's value.
        editor.chooseKey(QStringLiteral("phone"), QStringLiteral("hs_role"));
        QCOMPARE(editor.mapping().keys().last(), QStringLiteral("hs_role"));
        QCOMPARE(editor.mapping().value(QStringLiteral("hs_role")), QStringLiteral("phone"));
        // Choosing an empty key is ignored, so the row stays under its old key and does not
        // vanish.
        editor.chooseKey(QStringLiteral("hs_role"), QString());
        QVERIFY(editor.mapping().contains(QStringLiteral("hs_role")));
    }

    void confirm_data() {
        // In the email column "-" removes the email row and an empty text keeps the row without an
        // app field. Both must be stopped before the server is called, hence 0 saves; the refused
        // save does reach it, hence 1.
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("saves");
        QTest::newRow("no email row")
            << "-" << false << state::HubSpotMappingEditor::kEmailRequired << 0;
        QTest::newRow("email unmapped")
            << "" << false << state::HubSpotMappingEditor::kEmailRequired << 0;
        QTest::newRow("save refused")
            << "email" << true << state::HubSpotMappingEditor::kSaveFailed << 1;
        QTest::newRow("saved") << "email" << false << "" << 1;
    }

    void confirm() {
        QFETCH(QString, email);
        QFETCH(bool, saveFails);
        QFETCH(QString, notice);
        QFETCH(int, saves);
        QVERIFY(storePreset({{"email", "email"}, {"company", "company"}}));
        // storePreset itself calls SavePropertyPreset, so the journal is cleared to count only the
        // editor's saves. The failure is scripted after this point as well, or it would hit the
        // setup call.
        QVERIFY(m_fixture.control().clearJournal().ok());
        if (saveFails)
            QVERIFY(m_fixture.control()
                        .scriptStatus(kCrm + QStringLiteral("SavePropertyPreset"),
                                      int(grpc::StatusCode::INTERNAL), QStringLiteral("scripted"))
                        .ok());
        state::HubSpotMappingEditor editor(editorParts());
        if (email == QLatin1String("-"))
            editor.removeRow(QStringLiteral("email"));
        else
            editor.chooseAppField(QStringLiteral("email"), email);
        // The spies start after the edits above, so a notice raised by an edit would not be mixed
        // up with those of confirm().
        QSignalSpy notices(&editor, &state::HubSpotMappingEditor::notice);
        QSignalSpy confirmed(&editor, &state::HubSpotMappingEditor::confirmed);
        waitTask(editor.confirm());
        QCOMPARE(calls("SavePropertyPreset").size(), saves);
        if (notice.isEmpty()) {
            QCOMPARE(confirmed.size(), 1);
            QVERIFY(notices.isEmpty());
        } else {
            QCOMPARE(confirmed.size(), 0);
            QCOMPARE(notices.size(), 1);
            QCOMPARE(notices[0][0].toString(), notice);
            QCOMPARE(notices[0][1].toBool(), true);
        }
    }

    // ---- Contact sync

    void linkedInUrl_data() {
        // A plain id is encoded as a single path segment, so "a b/../c" cannot climb out of /in/.
        // A value that begins with "http" is not treated as an id: it must already be an https
        // address on LinkedIn's own host, and a look-alike host, plain http or a script gives an
        // empty result.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("plain id") << "jane-doe"
                                  << "https://www.linkedin.com/in/jane-doe";
        QTest::newRow("encoded") << "a b/../c"
                                 << "https://www.linkedin.com/in/a%20b%2F..%2Fc";
        QTest::newRow("https linkedin") << "https://www.linkedin.com/in/x"
                                        << "https://www.linkedin.com/in/x";
        QTest::newRow("http linkedin") << "http://www.linkedin.com/in/x"
                                       << "";
        QTest::newRow("other site") << "https://linkedin.com.evil.io/in/x"
                                    << "";
        QTest::newRow("script") << "httpjavascript:alert(1)"
                                << "";
    }

    void linkedInUrl() {
        QFETCH(QString, id);
        QFETCH(QString, url);
        QCOMPARE(state::toLinkedInUrl(id), url);
    }

    void emailResolution_data() {
        // A participant id is either a profile id or text with a prefix: "em:" holds the address
        // itself and "li:" a LinkedIn id to look up. A name-only id such as "nm:Nobody" leads to
        // no address.
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("email");
        QTest::newRow("em:") << "em:free@example.com"
                             << "free@example.com";
        QTest::newRow("user") << "u1"
                              << "u1@example.com";
        QTest::newRow("guest") << "g1"
                               << "g1@example.com";
        QTest::newRow("li: through a user") << "li:shared"
                                            << "u1@example.com";
        QTest::newRow("li: through a guest") << "li:guest-li"
                                             << "g1@example.com";
        QTest::newRow("nothing") << "nm:Nobody"
                                 << "";
    }

    void emailResolution() {
        QFETCH(QString, pid);
        QFETCH(QString, email);
        const models::JMeeting m =
            meeting(QStringLiteral("m"), {},
                    {guest(QStringLiteral("g1"), QStringLiteral("g1@example.com"),
                           QStringLiteral("guest-li")),
                     guest(QStringLiteral("g2"), QStringLiteral("g2@example.com"),
                           QStringLiteral("shared"))},
                    {user(QStringLiteral("u1"), QStringLiteral("u1@example.com"),
                          QStringLiteral("shared"))});
        QCOMPARE(state::resolveEmailFromPid(pid, m).value_or(QString()), email);
    }

    // Three chosen, one without an address: two contacts reach the stand-in, each with only the
    // four properties the mapping may send.
    void syncSendsTheMappedContacts_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("chosen") << false;
        QTest::newRow("sheet cancelled") << true;
    }

    void syncSendsTheMappedContacts() {
        QFETCH(bool, cancel);
        // The preset maps more than may be sent. The first name and phone entries must not appear
        // among the properties, although the mapping asks for them.
        QVERIFY(storePreset({{"email", "email"},
                             {"firstname", "first_name"},
                             {"company", "company"},
                             {"jobtitle", "jobtitle"},
                             {"hs_linkedin_url", "linkedin"},
                             {"full_name", "full_name"},
                             {"phone", "phone"}}));
        // Of the four participants, kMe is the signed-in user and is not offered, which leaves
        // three. "nm:No Mail" can be chosen but has no address, so two contacts are sent.
        const models::JMeeting m =
            meeting(QStringLiteral("m-sync"),
                    {kMe, QStringLiteral("u2"), QStringLiteral("g1"), QStringLiteral("nm:No Mail")},
                    {guest(QStringLiteral("g1"), QStringLiteral("guest@example.com"),
                           QStringLiteral("a b/../c"), QStringLiteral("Acme"),
                           QStringLiteral("CTO"), QStringLiteral("Gia Guest"))},
                    {user(QStringLiteral("u2"), QStringLiteral("user@example.com"), QString(),
                          QStringLiteral("Uma User"))});
        TestBrowser browser({});
        int offered = 0;
        state::HubSpotSyncFlow flow(
            parts(browser.opener()),
            [&](QList<models::JGuestProfile> entries,
                QStringList preselected) -> QCoro::Task<std::optional<QStringList>> {
                offered = int(entries.size());
                // A nullopt means the sheet was closed, which ends the flow without a sync call
                // and without a notice. Otherwise the preselected people are taken unchanged.
                if (cancel)
                    co_return std::nullopt;
                co_return preselected;
            });
        QSignalSpy notices(&flow, &state::HubSpotSyncFlow::notice);
        waitTask(flow.onTap(m));
        QVERIFY(!flow.isSyncing());
        QCOMPARE(offered, 3);
        const auto synced = calls("SyncContactsToHubSpot");
        if (cancel) {
            QVERIFY(synced.isEmpty());
            QVERIFY(notices.isEmpty());
            return;
        }
        QCOMPARE(synced.size(), 1);
        // The call must still have had more than 10 s left when it reached the server, so its time
        // limit has to be longer than that.
        QVERIFY(synced[0].deadline_remaining_ms() > 10'000);
        const auto request = ApiFixture::request<crm::SyncContactsToHubSpotRequest>(synced[0]);
        QCOMPARE(request.contacts_size(), 2);
        // The address is not in this list because it travels in the contact's own email field, not
        // as a property.
        const QSet<QString> allowed{"full_name", "company", "jobtitle", "hs_linkedin_url"};
        for (const crm::ContactData& contact : request.contacts()) {
            for (const auto& [key, value] : contact.properties())
                QVERIFY2(allowed.contains(QString::fromStdString(key)), key.c_str());
        }
        // The order of the contacts in the request is not part of the check, so the guest is found
        // by address.
        const crm::ContactData& guestContact = request.contacts(0).email() == "guest@example.com"
                                                   ? request.contacts(0)
                                                   : request.contacts(1);
        QCOMPARE(guestContact.properties().at("hs_linkedin_url"),
                 std::string("https://www.linkedin.com/in/a%20b%2F..%2Fc"));
        QCOMPARE(guestContact.properties().at("company"), std::string("Acme"));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), QString::fromLatin1(state::HubSpotSyncFlow::kCompleted));
    }

    // ---- Notion

    void connectNotion_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("connected");
        QTest::newRow("right state") << "" << true;
        QTest::newRow("missing state") << "no state" << false;
        QTest::newRow("wrong state") << "wrong state" << false;
        QTest::newRow("code with error") << "error" << false;
        QTest::newRow("no return in 300 s") << "silent" << false;
    }

    void connectNotion() {
        QFETCH(QString, change);
        QFETCH(bool, connected);
        auto timers = std::make_shared<VirtualTimers>();
        // Declared before the browser because the handler refers to it, and filled in afterwards
        // because it needs the browser's opener. No link can arrive in between, since nothing has
        // been opened yet.
        std::unique_ptr<state::MavuntOAuthService> oauth;
        TestBrowser browser([&](const QUrl& link) {
            remember(link);
            QUrl delivered = link;
            QUrlQuery query(link);
            if (change == QLatin1String("no state")) {
                query.removeAllQueryItems(QStringLiteral("state"));
            } else if (change == QLatin1String("wrong state")) {
                query.removeAllQueryItems(QStringLiteral("state"));
                query.addQueryItem(QStringLiteral("state"), QStringLiteral("planted"));
            } else if (change == QLatin1String("error")) {
                query.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
            } else if (change == QLatin1String("silent")) {
                // The link is dropped here, so the service sees no return at all and only its time
                // limit can end the connect.
                return;
            }
            delivered.setQuery(query);
            oauth->handleDeepLink(delivered);
        });
        oauth = std::make_unique<state::MavuntOAuthService>(&m_fixture.api().notion, notionConfig(),
                                                            browser.opener(), timers);
        std::optional<bool> result;
        core::TaskScope scope;
        scope.start(
            [](state::MavuntOAuthService* oauth, std::optional<bool>* out) -> QCoro::Task<void> {
                auto connecting = oauth->connectNotion();
                *out = co_await std::move(connecting);
            }(oauth.get(), &result));
        // Ends when there is a result or when the browser has finished. For a link that is ignored
        // the second is all that happens, and waiting for a result alone would run into the time
        // limit.
        QVERIFY(waitUntil([&] { return result.has_value() || !browser.isBusy(); }));
        // The browser may be done while the code is still being exchanged, so a row that should
        // connect gets more real time before the virtual clock is touched.
        if (!result && connected)
            QVERIFY(waitUntil([&] { return result.has_value(); }));
        if (!result) {
            // A row still waiting must hold out for the full 300 s: at 299 s there is no result
            // yet, and at 301 s the wait has to end as not connected.
            timers->advance(299'000);
            pump();
            QVERIFY(!result.has_value());
            timers->advance(2'000);
            QVERIFY(waitUntil([&] { return result.has_value(); }));
        }
        QCOMPARE(*result, connected);
        // However the connect ended, its pending entry must be gone; otherwise a late link could
        // still be matched to it.
        QVERIFY(!oauth->hasPendingConnect());
    }

    // A later connect ends the waiting one at once.
    void replacedConnectEndsAtOnce() {
        // The opener reports success without opening anything and the virtual clock stands still.
        // Neither a return nor the time limit can end the first connect, which leaves only the
        // second one.
        state::MavuntOAuthService oauth(
            &m_fixture.api().notion, notionConfig(), [](const QUrl&) { return true; },
            std::make_shared<VirtualTimers>());
        std::optional<bool> first;
        core::TaskScope scope;
        scope.start(
            [](state::MavuntOAuthService* oauth, std::optional<bool>* out) -> QCoro::Task<void> {
                auto connecting = oauth->connectNotion();
                *out = co_await std::move(connecting);
            }(&oauth, &first));
        pump();
        QVERIFY(!first.has_value());
        // The second connect's own result is not used and nothing answers it. The scope that holds
        // it is declared after oauth, so it is destroyed first, while the service still exists.
        scope.start([](state::MavuntOAuthService* oauth) -> QCoro::Task<void> {
            auto connecting = oauth->connectNotion();
            (void)co_await std::move(connecting);
        }(&oauth));
        QVERIFY(waitUntil([&] { return first.has_value(); }));
        QCOMPARE(*first, false);
    }

    // The first upload asks for the connection; after it one more try writes the page, which
    // opens with the meeting's title.
    void uploadConnectsThenWritesThePage() {
        // A user who never connected Notion.
        QVERIFY(m_fixture.signIn(QStringLiteral("hub-notion")));
        const auto created = waitTask(m_fixture.api().meetings.createMeeting(
            {QStringLiteral("hub-notion")}, core::Instant::nowUtc()));
        QVERIFY(created);
        QVERIFY(m_fixture.control()
                    .writeDocument(QStringLiteral("meeting/") + created->id(),
                                   cloud::WriteMode::Merge,
                                   {{QStringLiteral("title"), QStringLiteral("Quarterly plan")}})
                    .ok());
        // Same two-step construction as in connectNotion: the handler needs the service, and the
        // service needs the browser's opener.
        std::unique_ptr<state::MavuntOAuthService> oauth;
        TestBrowser browser([&](const QUrl& link) {
            remember(link);
            oauth->handleDeepLink(link);
        });
        oauth = std::make_unique<state::MavuntOAuthService>(
            &m_fixture.api().notion, notionConfig(), browser.opener(), core::TimerSource::system());
        state::NotionUploadFlow flow(*oauth, created->id());
        QSignalSpy notices(&flow, &state::NotionUploadFlow::notice);
        const auto page = waitTask(flow.handleNotionUpload());
        QVERIFY2(page.ok(), qPrintable(page ? QString() : page.error().toString()));
        QVERIFY(flow.isUploaded());
        // One call that finds no Notion connection and one after the consent. A higher count would
        // mean the flow retries more than once.
        QCOMPARE(m_fixture.calls(QStringLiteral("/ApiService/UploadMeetingToNotion")).size(), 2);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), QString::fromLatin1(flow.kUploaded));
        // A separate browser reads the finished page through the returned address, so the test
        // checks what was really written and not just that the call succeeded.
        TestBrowser reader({});
        QSignalSpy read(&reader, &TestBrowser::idle);
        QVERIFY(reader.open(QUrl(*page)));
        QVERIFY(read.wait(5000));
        QCOMPARE(reader.lastStatus(), 200);
        QVERIFY2(reader.lastPage().contains(QStringLiteral("Quarterly plan")),
                 qPrintable(reader.lastPage()));
    }

    // ---- Last: what the log holds, and the sign-out.

    void noSecretInTheLog() {
        // With an empty list the loop below would check nothing and the test would pass without
        // having proved anything.
        QVERIFY(!m_secrets.isEmpty());
        const QString all = m_log->lines().join(QLatin1Char('\n'));
        // A failure message shows only the first four characters, so the test's own output does
        // not disclose the secret it has just found.
        for (const QString& secret : std::as_const(m_secrets))
            QVERIFY2(!all.contains(secret), qPrintable(secret.left(4)));
        // Searching for the parameter names as well catches a logged link whose values were never
        // added to the list, for instance because they were too short.
        QVERIFY2(!all.contains(QStringLiteral("code=")), "a query string was logged");
        QVERIFY2(!all.contains(QStringLiteral("state=")), "a query string was logged");
    }

    void signOutClearsTheTokens() {
        QVERIFY(waitTask(tokens().save(QStringLiteral("t-before-sign-out"), 3600, QString(), kMe))
                    .ok());
        waitTask(m_fixture.state().account.signOut(false));
        // Reads the raw storage key on purpose. The token store also hides a token that belongs to
        // someone else, so asking it could look right while the token was still stored.
        QVERIFY(!waitTask(m_fixture.db().secureStorage.read(
                              QString::fromLatin1(state::HubSpotTokenStore::kAccessToken)))
                     ->has_value());
    }
};

// Supplies the program's main() and its event loop. The moc output is included below because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(IntegrationsTest)
#include "test_integrations.moc"
