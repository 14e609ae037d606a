// What the OAuth stand-ins and the join page keep in the backend's store: nothing for a consent
// page that is only looked at, one code per Allow and a bounded number per browser, and nothing
// of codes, states, access tokens or join pages once they expired (join pages also go with their
// meeting). The backend runs in this process, so the test reads its store and moves its clock.
#include "app/app_service.h"
#include "app/join_page.h"
#include "app/meeting_erasure.h"
#include "app/meetings.h"
#include "app/oauth_stand_ins.h"
#include "backend_server.h"
#include "http_from.h"

#include "core/instant.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::backend;

namespace {

qint64 nowSeconds() {
    return core::Instant::nowUtc().micros() / 1000000;
}

} // namespace

class BackendOAuthStoresTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BackendServer> m_server;
    std::unique_ptr<app::AppData> m_data;

    // An HTTP status of the backend's port (0: no answer), the request's form sent with POST when
    // there is one.
    int request(const QString& path, const QUrlQuery& fields, bool post) {
        QNetworkAccessManager network;
        network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->httpPort()).arg(path));
        if (!post)
            url.setQuery(fields);
        QNetworkRequest req(url);
        req.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
        std::unique_ptr<QNetworkReply> reply(
            post ? network.post(req, fields.toString(QUrl::FullyEncoded).toLatin1())
                 : network.get(req));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished() && !finished.wait(5000))
            return 0;
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    qsizetype records(const QString& collection) { return m_data->records(collection).size(); }

private slots:
    void initTestCase() {
        BackendOptions options;
        options.port = 0;
        options.memory = true;
        m_server = std::make_unique<BackendServer>(options);
        QVERIFY(m_server->start().ok());
        registerAppHandlers(*m_server);
        m_data = std::make_unique<app::AppData>(*m_server);
    }

    void cleanupTestCase() {
        m_data.reset();
        m_server.reset();
    }

    void consentPagesStoreCodesOnlyWhenAllowed_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("callback");
        QTest::newRow("HubSpot") << QStringLiteral("/hubspot/oauth/authorize")
                                 << QString::fromLatin1(app::kHubSpotClientId)
                                 << QString::fromLatin1(app::kHubSpotCallbackPath);
        QTest::newRow("Notion") << QStringLiteral("/v1/oauth/authorize")
                                << QString::fromLatin1(app::kNotionClientId)
                                << QString::fromLatin1(app::kNotionCallbackPath);
    }
    void consentPagesStoreCodesOnlyWhenAllowed() {
        QFETCH(QString, path);
        QFETCH(QString, clientId);
        QFETCH(QString, callback);
        QUrlQuery fields;
        fields.addQueryItem(QStringLiteral("client_id"), clientId);
        fields.addQueryItem(
            QStringLiteral("redirect_uri"),
            QString::fromLatin1(QUrl::toPercentEncoding(app::localOrigin(*m_server) + callback)));
        fields.addQueryItem(QStringLiteral("state"), QStringLiteral("s1"));
        const qsizetype before = records(QStringLiteral("oauthCodes"));
        // Looked at as often as anybody likes: nothing is stored.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(request(path, fields, false), 200);
        QCOMPARE(records(QStringLiteral("oauthCodes")), before);
        // The Allow is a POST to its own path; a GET of that path issues nothing either.
        QCOMPARE(request(path + QStringLiteral("/allow"), fields, false), 405);
        QCOMPARE(request(path + QStringLiteral("/allow"), fields, true), 302);
        QCOMPARE(records(QStringLiteral("oauthCodes")), before + 1);
    }

    // Expired codes, states and access tokens go, used or not; live ones and the connections
    // (refresh tokens) stay.
    void expiredGrantsArePurged() {
        const qint64 now = nowSeconds();
        QVERIFY(m_data->putRecord(QStringLiteral("hubspotStates/old"), {{"expiresAt", now - 1}}));
        QVERIFY(m_data->putRecord(QStringLiteral("hubspotStates/new"), {{"expiresAt", now + 600}}));
        QVERIFY(m_data->putRecord(QStringLiteral("hubspotTokens/oldAccess"),
                                  {{"kind", "access"}, {"expiresAt", now - 1}}));
        QVERIFY(m_data->putRecord(QStringLiteral("hubspotTokens/refresh"), {{"kind", "refresh"}}));
        const qsizetype codes = records(QStringLiteral("oauthCodes"));
        QVERIFY(codes > 0);
        QCOMPARE(app::purgeExpiredGrants(*m_data, now), 2);
        QVERIFY(m_data->record(QStringLiteral("hubspotStates/new")));
        QVERIFY(m_data->record(QStringLiteral("hubspotTokens/refresh")));
        QCOMPARE(records(QStringLiteral("oauthCodes")), codes);
        // Five minutes later the codes have run out too; ten minutes later the state.
        QCOMPARE(app::purgeExpiredGrants(*m_data, now + 5 * 60 + 1), int(codes));
        QCOMPARE(app::purgeExpiredGrants(*m_data, now + 10 * 60 + 1), 1);
        QCOMPARE(records(QStringLiteral("oauthCodes")), 0);
        QCOMPARE(records(QStringLiteral("hubspotStates")), 0);
    }

    // Pressing Allow over and over from one browser uses up that browser's share of waiting
    // codes, not everybody's: another browser still connects.
    void allowPressesAreBoundedPerBrowser() {
        const QByteArray form = testing::formOf(
            {{QStringLiteral("client_id"), QString::fromLatin1(app::kHubSpotClientId)},
             {QStringLiteral("redirect_uri"),
              app::localOrigin(*m_server) + QLatin1String(app::kHubSpotCallbackPath)},
             {QStringLiteral("state"), QStringLiteral("s")}});
        const auto press = [&](const QString& source) {
            return testing::httpFrom(source, m_server->httpPort(), "POST",
                                     "/hubspot/oauth/authorize/allow", form,
                                     {{"Content-Type", "application/x-www-form-urlencoded"}})
                .status;
        };
        int issued = 0;
        for (int i = 0; i < 25; ++i)
            issued += press(QStringLiteral("127.0.0.2")) == 302;
        QCOMPARE(issued, 20);
        QCOMPARE(press(QStringLiteral("127.0.0.2")), 429);
        QCOMPARE(press(QStringLiteral("127.0.0.3")), 302);
    }

    // A join page's record lasts a day: then it goes, with its request while that still waits; a
    // decided request stays with its meeting. A deleted meeting takes its records along.
    void joinPageRecordsExpireAndGoWithTheirMeeting() {
        PMeeting meeting;
        meeting.set_id("joined-meeting");
        meeting.set_hostuserid("alice");
        meeting.add_participantids("alice");
        QVERIFY(app::saveMeeting(*m_data, meeting).ok());
        const auto ask = [&](const QString& name) {
            return testing::httpFrom(
                QStringLiteral("127.0.0.4"), m_server->httpPort(), "POST", "/record/open",
                testing::formOf({{QStringLiteral("mid"), QStringLiteral("joined-meeting")},
                                 {QStringLiteral("name"), name}}),
                {{"Content-Type", "application/x-www-form-urlencoded"}});
        };
        QCOMPARE(ask(QStringLiteral("Waits")).status, 303);
        QCOMPARE(ask(QStringLiteral("Decided")).status, 303);
        const auto requests = [&] {
            return m_data->documents(QStringLiteral("meeting/joined-meeting/join_request"));
        };
        QCOMPARE(requests().size(), 2);
        for (const auto& request : requests()) {
            if (request.fields.value("participantId").toString() == QStringLiteral("nm:Decided"))
                QVERIFY(m_data->writeDocument(request.path, cloud::WriteMode::Merge,
                                              {{"status", "approved"}}));
        }
        QCOMPARE(records(QStringLiteral("joinPages")), 2);
        const qint64 now = nowSeconds();
        QCOMPARE(app::purgeExpiredJoinPages(*m_data, now + 60), 0);
        QCOMPARE(
            app::purgeExpiredJoinPages(*m_data, now + app::JoinPage::kRecordLifetimeSeconds + 60),
            2);
        QCOMPARE(records(QStringLiteral("joinPages")), 0);
        QCOMPARE(requests().size(), 1);
        QCOMPARE(requests().first().fields.value("status").toString(), QStringLiteral("approved"));

        QCOMPARE(ask(QStringLiteral("Late")).status, 303);
        QCOMPARE(records(QStringLiteral("joinPages")), 1);
        QVERIFY(app::eraseMeeting(*m_data, QStringLiteral("joined-meeting")).ok());
        QCOMPARE(records(QStringLiteral("joinPages")), 0);
        QVERIFY(requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(BackendOAuthStoresTest)
#include "test_backend_oauth_stores.moc"
