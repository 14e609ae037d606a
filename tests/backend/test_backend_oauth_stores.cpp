// What the OAuth stand-ins keep in the backend's store: nothing for a consent page that is only
// looked at, one code per Allow, and nothing of codes, states or access tokens once they expired.
// The backend runs in this process, so the test reads its store and moves its clock.
#include "app/app_service.h"
#include "app/oauth_stand_ins.h"
#include "backend_server.h"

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
};

QTEST_GUILESS_MAIN(BackendOAuthStoresTest)
#include "test_backend_oauth_stores.moc"
