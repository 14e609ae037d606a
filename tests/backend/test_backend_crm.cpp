// The CRM-integration service of the local backend: only the signed-in user's own connection,
// the authorisation page on the backend's HTTP server, tokens, presets and the contact sync.
#include "backend_test_support.h"
#include "support/test_browser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;

class BackendCrmTest : public BackendTestBase {
    Q_OBJECT

private:
    Caller m_me;

    crm::CrmIntegrationService::Stub& crm() { return m_client->crm(); }

    // GET of a URL; gives the HTTP status (0 when there is no answer).
    int get(const QString& url) {
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished() && !finished.wait(5000))
            return 0;
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    crm::GetHubSpotTokenResponse token(const Caller& who) {
        crm::GetHubSpotTokenRequest req;
        req.set_userid(who.uid.toStdString());
        crm::GetHubSpotTokenResponse res;
        m_client->as(who,
                     [&](grpc::ClientContext* c) { return crm().GetHubSpotToken(c, req, &res); });
        return res;
    }

private slots:
    void initTestCase() {
        QCOMPARE(startBackend(), QString());
        m_me = m_client->caller(QStringLiteral("crm-user"));
    }

    void requestsForAnotherUserAreRefused_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("named");
        QTest::addColumn<int>("code");
        QTest::newRow("nobody") << false << "crm-user" << int(grpc::StatusCode::UNAUTHENTICATED);
        QTest::newRow("another user")
            << true << "victim" << int(grpc::StatusCode::PERMISSION_DENIED);
        QTest::newRow("no user named") << true << "" << int(grpc::StatusCode::PERMISSION_DENIED);
    }

    void requestsForAnotherUserAreRefused() {
        QFETCH(bool, signedIn);
        QFETCH(QString, named);
        QFETCH(int, code);
        const std::optional<Caller> who = signedIn ? std::optional(m_me) : std::nullopt;
        const std::string user = named.toStdString();

        crm::GetHubSpotAuthUrlRequest url;
        url.set_userid(user);
        crm::GetHubSpotAuthUrlResponse urlRes;
        QCOMPARE(
            int(m_client->as(who, [&](auto* c) { return crm().GetHubSpotAuthUrl(c, url, &urlRes); })
                    .error_code()),
            code);
        crm::GetHubSpotTokenRequest tokenReq;
        tokenReq.set_userid(user);
        crm::GetHubSpotTokenResponse tokenRes;
        QCOMPARE(
            int(m_client
                    ->as(who,
                         [&](auto* c) { return crm().GetHubSpotToken(c, tokenReq, &tokenRes); })
                    .error_code()),
            code);
        crm::GetPropertyPresetRequest preset;
        preset.set_userid(user);
        preset.set_provider("hubspot");
        crm::GetPropertyPresetResponse presetRes;
        QCOMPARE(
            int(m_client
                    ->as(who,
                         [&](auto* c) { return crm().GetPropertyPreset(c, preset, &presetRes); })
                    .error_code()),
            code);
        crm::SyncContactsToHubSpotRequest sync;
        sync.set_userid(user);
        crm::SyncContactsToHubSpotResponse syncRes;
        QCOMPARE(
            int(m_client
                    ->as(who,
                         [&](auto* c) { return crm().SyncContactsToHubSpot(c, sync, &syncRes); })
                    .error_code()),
            code);
    }

    // A refused consent connects nothing and tells the app so; a forged state is refused.
    void refusedOrForgedConsentConnectsNothing_data() {
        QTest::addColumn<bool>("forgeState");
        QTest::newRow("deny") << false;
        QTest::newRow("forged state") << true;
    }

    void refusedOrForgedConsentConnectsNothing() {
        QFETCH(bool, forgeState);
        const Caller who = m_client->caller(QStringLiteral("crm-refuser"));
        crm::GetHubSpotAuthUrlRequest urlReq;
        urlReq.set_userid(who.uid.toStdString());
        crm::GetHubSpotAuthUrlResponse url;
        QVERIFY(m_client->as(who, [&](auto* c) { return crm().GetHubSpotAuthUrl(c, urlReq, &url); })
                    .ok());
        QUrl page(QString::fromStdString(url.authorizationurl()));
        if (forgeState) {
            QUrlQuery query(page);
            query.removeAllQueryItems(QStringLiteral("state"));
            query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
            page.setQuery(query);
        }
        TestBrowser browser({});
        browser.setAnswer(forgeState ? TestBrowser::Answer::Allow : TestBrowser::Answer::Deny);
        QSignalSpy idle(&browser, &TestBrowser::idle);
        QVERIFY(browser.open(page));
        QVERIFY(idle.wait(5000));
        if (forgeState) {
            QVERIFY(browser.handedOff().isEmpty());
            QCOMPARE(browser.lastStatus(), 400);
        } else {
            QCOMPARE(browser.handedOff().size(), 1);
            QCOMPARE(
                QUrlQuery(browser.handedOff().constFirst()).queryItemValue(QStringLiteral("error")),
                QStringLiteral("access_denied"));
        }
        QVERIFY(!token(who).isconnected());
    }

    void connectThenSync() {
        QVERIFY(!token(m_me).isconnected());

        crm::GetHubSpotAuthUrlRequest urlReq;
        urlReq.set_userid(m_me.uid.toStdString());
        crm::GetHubSpotAuthUrlResponse url;
        QVERIFY(
            m_client->as(m_me, [&](auto* c) { return crm().GetHubSpotAuthUrl(c, urlReq, &url); })
                .ok());
        const QString page = QString::fromStdString(url.authorizationurl());
        QVERIFY(page.startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(m_backend->httpPort())));
        // The consent page in HubSpot's form; only the registered client and callback get one.
        const QUrlQuery asked{QUrl(page)};
        QCOMPARE(asked.queryItemValue(QStringLiteral("client_id")),
                 QStringLiteral("mavunt-local-crm"));
        QVERIFY(!asked.queryItemValue(QStringLiteral("scope")).isEmpty());
        QCOMPARE(asked.queryItemValue(QStringLiteral("state")),
                 QString::fromStdString(url.state()));
        QUrl forged(page);
        QUrlQuery forgedQuery(asked);
        forgedQuery.removeAllQueryItems(QStringLiteral("redirect_uri"));
        forgedQuery.addQueryItem(QStringLiteral("redirect_uri"),
                                 QStringLiteral("http://evil.example/cb"));
        forged.setQuery(forgedQuery);
        QCOMPARE(get(forged.toString()), 400);
        QCOMPARE(get(page), 200);

        TestBrowser browser({});
        QSignalSpy idle(&browser, &TestBrowser::idle);
        QVERIFY(browser.open(QUrl(page)));
        QVERIFY(idle.wait(5000));
        // The browser comes back to the app with the state alone: no code, no token.
        QCOMPARE(browser.handedOff().size(), 1);
        const QUrl back = browser.handedOff().constFirst();
        QCOMPARE(back.toString(QUrl::RemoveQuery), QStringLiteral("mavunt://hubspot/oauth"));
        QCOMPARE(QUrlQuery(back).queryItems().size(), 1);
        QCOMPARE(QUrlQuery(back).queryItemValue(QStringLiteral("state")),
                 QString::fromStdString(url.state()));
        // The callback works once.
        const QUrl callback = browser.visited().last();
        QVERIFY(callback.path().endsWith(QLatin1String("/crm/hubspot/callback")));
        QCOMPARE(get(callback.toString()), 400);

        const auto connected = token(m_me);
        QVERIFY(connected.success());
        QVERIFY(connected.isconnected());
        QVERIFY(!connected.accesstoken().empty());
        QVERIFY(connected.expiresat() > QDateTime::currentSecsSinceEpoch());
        // An earlier token stays good while it lasts; somebody else's token is not the caller's.
        const auto second = token(m_me);
        QVERIFY(second.accesstoken() != connected.accesstoken());

        crm::GetUserDefinedPropertiesRequest props;
        props.set_accesstoken(connected.accesstoken());
        crm::GetUserDefinedPropertiesResponse properties;
        QVERIFY(
            m_client
                ->as(m_me,
                     [&](auto* c) { return crm().GetUserDefinedProperties(c, props, &properties); })
                .ok());
        QVERIFY(properties.success());
        QVERIFY(properties.properties_size() > 5);
        const Caller other = m_client->caller(QStringLiteral("crm-other"));
        QVERIFY(
            m_client
                ->as(other,
                     [&](auto* c) { return crm().GetUserDefinedProperties(c, props, &properties); })
                .ok());
        QVERIFY(!properties.success());
        QVERIFY(!properties.errormessage().empty());

        crm::SavePropertyPresetRequest save;
        save.set_userid(m_me.uid.toStdString());
        save.set_provider("hubspot");
        auto* mapping = save.add_mappings();
        mapping->set_appfield(" first_name ");
        mapping->set_crmfield("firstname");
        crm::SavePropertyPresetResponse saved;
        QVERIFY(
            m_client->as(m_me, [&](auto* c) { return crm().SavePropertyPreset(c, save, &saved); })
                .ok());
        QVERIFY(saved.success());
        crm::GetPropertyPresetRequest presetReq;
        presetReq.set_userid(m_me.uid.toStdString());
        presetReq.set_provider("hubspot");
        crm::GetPropertyPresetResponse preset;
        QVERIFY(
            m_client
                ->as(m_me, [&](auto* c) { return crm().GetPropertyPreset(c, presetReq, &preset); })
                .ok());
        QCOMPARE(preset.mappings_size(), 1);
        QCOMPARE(preset.mappings(0).appfield(), std::string("first_name"));

        crm::SyncContactsToHubSpotRequest sync;
        sync.set_userid(m_me.uid.toStdString());
        sync.set_accesstoken(connected.accesstoken());
        sync.set_meetingid("m-1");
        auto* good = sync.add_contacts();
        good->set_email("lead@example.com");
        (*good->mutable_properties())["firstname"] = "Lea";
        sync.add_contacts()->set_email("not an address");
        crm::SyncContactsToHubSpotResponse synced;
        QVERIFY(
            m_client
                ->as(m_me, [&](auto* c) { return crm().SyncContactsToHubSpot(c, sync, &synced); })
                .ok());
        QVERIFY(synced.success());
        QCOMPARE(synced.syncedcount(), 1);
        QCOMPARE(synced.failedcount(), 1);
        QVERIFY(synced.results(0).creatednewcontact());
        QVERIFY(!synced.results(1).success());
        QVERIFY(
            m_client
                ->as(m_me, [&](auto* c) { return crm().SyncContactsToHubSpot(c, sync, &synced); })
                .ok());
        QVERIFY(!synced.results(0).creatednewcontact()); // the same contact, updated

        sync.set_accesstoken("made-up");
        QVERIFY(
            m_client
                ->as(m_me, [&](auto* c) { return crm().SyncContactsToHubSpot(c, sync, &synced); })
                .ok());
        QVERIFY(!synced.success());
    }
};

QTEST_GUILESS_MAIN(BackendCrmTest)
#include "test_backend_crm.moc"
