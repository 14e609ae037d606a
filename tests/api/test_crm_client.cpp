// The CRM channel's endpoint and transport, and the one retry of a broken connection, against
// the local backend.
#include "api/crm_client_service.h"
#include "api_test_support.h"
#include "core/dot_env.h"
#include "wait_for.h"
#include "wire/channel_maker.h"
#include "wire/method_table.h"

#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Used both to script statuses and to find calls in the journal, so it must name the same method
// as wire::methods::getHubSpotToken, through which the tests call.
constexpr const char* kTokenMethod = "/crm.CrmIntegrationService/GetHubSpotToken";

} // namespace

// Tests the CRM service in three steps: pure checks of how an endpoint is chosen and which errors
// count as a broken connection, then the retry against scripted failures, then what a call
// carries. The service from crm() lives through all tests and its init count keeps growing, so
// tests compare differences or build a service of their own.
class CrmClientTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;

    api::CrmClientService& crm() { return m_fixture.api().crm; }

    // GetHubSpotToken for the signed-in user through the retry; counts ensureAuth's calls.
    core::Result<crm::GetHubSpotTokenResponse> tokenWithRetry(bool confirm, int* ensured) {
        crm::GetHubSpotTokenRequest request;
        request.set_userid("crm-me");
        std::function<QCoro::Task<core::Result<crm::GetHubSpotTokenResponse>>(
            api::CrmIntegrationServiceClient)>
            call = [request](api::CrmIntegrationServiceClient client) {
                // Each attempt uses the client it is handed and not one kept from before, so the
                // second attempt goes over the rebuilt channel. The request is captured by value
                // because the function can run twice.
                return client.call(wire::methods::getHubSpotToken, request);
            };
        // A coroutine lambda reads its captures from the closure, so the closure must live until
        // the coroutine ends; it is moved into grpcWithRetry() for that. The ensured pointer
        // refers to a local of the caller, which stays valid because waitTask() returns only when
        // the retry is over.
        std::function<QCoro::Task<bool>()> ensure = [confirm, ensured]() -> QCoro::Task<bool> {
            ++*ensured;
            co_return confirm;
        };
        return waitTask(api::grpcWithRetry(crm(), std::move(call), std::move(ensure)));
    }

    int tokenCalls() { return int(m_fixture.calls(QString::fromLatin1(kTokenMethod)).size()); }

private slots:
    void initTestCase() {
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The backend's settings must be in the environment before init() sets up the channel.
        m_fixture.env().loadFromText(m_fixture.backend().releaseEnv());
        QVERIFY(crm().init().ok());
        QVERIFY(m_fixture.signIn(QStringLiteral("crm-me")));
    }

    void cleanupTestCase() { m_fixture.stop(); }

    void init() { QVERIFY(m_fixture.clearScriptsAndJournal()); }

    // HubSpot tokens travel on this channel: plaintext only to a plainly local host.
    void endpoint_data() {
        // The host has to match as a whole: "localhost.example.net" only begins like a local name
        // and gets no plaintext. The port falls back to 443 when it is missing, is no number
        // ("x1") or lies above 65535 ("70000"), while "8443" is kept.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("plaintext");
        QTest::addColumn<int>("expectedPort");
        QTest::newRow("loopback v4") << "127.0.0.1"
                                     << "50051" << true << 50051;
        QTest::newRow("loopback v6") << "::1"
                                     << "50051" << true << 50051;
        QTest::newRow("localhost") << "localhost"
                                   << "" << true << 443;
        QTest::newRow("documentation net") << "192.0.2.5"
                                           << "x1" << false << 443;
        QTest::newRow("looks local") << "localhost.example.net"
                                     << "8443" << false << 8443;
        QTest::newRow("no host") << ""
                                 << "70000" << false << 443;
    }

    void endpoint() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(bool, plaintext);
        QFETCH(int, expectedPort);
        // An empty string in the table stands for a setting that is absent and is passed as
        // nullopt. Without a host the default one is taken, and never in plaintext.
        const api::Endpoint endpoint =
            api::crmEndpointFrom(host.isEmpty() ? std::nullopt : std::optional(host),
                                 port.isEmpty() ? std::nullopt : std::optional(port));
        QCOMPARE(endpoint.plaintext, plaintext);
        QCOMPARE(endpoint.port, expectedPort);
        if (host.isEmpty())
            QCOMPARE(endpoint.host, QString::fromLatin1(api::CrmClientService::kDefaultHost));
    }

    void handshakeErrors_data() {
        // UNAVAILABLE is enough by itself, even with an empty message. For an unknown error the
        // text decides, and the bare word "HandshakeException" is too little: it needs the
        // "Handshake error" part as well. A passed deadline does not count as a broken connection.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retried");
        const int other = int(core::errc::kUnknown);
        QTest::newRow("unavailable") << int(core::errc::kUnavailable) << "" << true;
        QTest::newRow("certificate") << other << "CERTIFICATE_VERIFY_FAILED: x" << true;
        QTest::newRow("handshake") << other << "HandshakeException: Handshake error" << true;
        QTest::newRow("handshake alone") << other << "HandshakeException" << false;
        QTest::newRow("http2") << other << "HTTP/2 error: forcefully terminated" << true;
        QTest::newRow("deadline") << int(core::errc::kDeadlineExceeded) << "" << false;
    }

    void handshakeErrors() {
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(bool, retried);
        QCOMPARE(api::isCertHandshakeError(core::Error::make(core::Errc(code), message)), retried);
    }

    // UNAVAILABLE rebuilds the channel and, confirmed, asks once more; a deadline is final.
    void retriesOnceAfterRebuild_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("ensured");
        QTest::addColumn<int>("rebuilt");
        QTest::addColumn<int>("errorCode");
        const int unavailable = int(grpc::StatusCode::UNAVAILABLE);
        const int deadline = int(grpc::StatusCode::DEADLINE_EXCEEDED);
        const int ok = 0;
        // Traced: call 1 fails, the channel is rebuilt (1), ensureAuth confirms (1), and call 2
        // succeeds, so the journal holds 2 calls. Without the confirmation the rebuild still
        // happens, but the journal stays at 1 call and the first error is returned. With two
        // failures the second error is final.
        QTest::newRow("unavailable once") << unavailable << 1 << true << true << 2 << 1 << 1 << ok;
        QTest::newRow("deadline") << deadline << 1 << true << false << 1 << 0 << 0
                                  << int(core::errc::kDeadlineExceeded);
        QTest::newRow("not confirmed")
            << unavailable << 1 << false << false << 1 << 1 << 1 << int(core::errc::kUnavailable);
        QTest::newRow("twice: no third")
            << unavailable << 2 << true << false << 2 << 1 << 1 << int(core::errc::kUnavailable);
    }

    void retriesOnceAfterRebuild() {
        QFETCH(int, status);
        QFETCH(int, failures);
        QFETCH(bool, confirm);
        QFETCH(bool, ok);
        QFETCH(int, calls);
        QFETCH(int, ensured);
        QFETCH(int, rebuilt);
        QFETCH(int, errorCode);
        // The last argument limits how many calls get the scripted status. After that the backend
        // answers normally, which lets the second attempt succeed when failures is 1.
        QVERIFY(m_fixture.control()
                    .scriptStatus(QString::fromLatin1(kTokenMethod), status,
                                  QStringLiteral("scripted"), failures)
                    .ok());
        const int initsBefore = crm().initCount();
        int ensureCalls = 0;
        const auto answer = tokenWithRetry(confirm, &ensureCalls);
        QCOMPARE(answer.ok(), ok);
        if (!ok)
            QCOMPARE(int(answer.error().code), errorCode);
        else
            QVERIFY(answer->success());
        QCOMPARE(tokenCalls(), calls);
        QCOMPARE(ensureCalls, ensured);
        // init() clears the journal but not the service's counter, so only the difference to the
        // value taken before the call is meaningful.
        QCOMPARE(crm().initCount() - initsBefore, rebuilt);
        // Holds for the failing rows too: whatever the outcome, the service is left with a channel
        // for the next call.
        QVERIFY(crm().isInitialized());
    }

    // Nothing builds the channel at start: the first call does, once.
    void firstCallBuildsTheChannel() {
        // A service of its own is needed, since initTestCase() has already initialised the shared
        // one. Two calls reach the backend, yet the init count stays at 1, so the second call
        // reused the channel.
        api::CrmClientService fresh(m_fixture.env(), m_fixture.api().grpcClient,
                                    std::make_shared<wire::ChannelMaker>(), this);
        QVERIFY(!fresh.isInitialized());
        crm::GetHubSpotTokenRequest request;
        request.set_userid("crm-me");
        const auto first = waitTask(fresh.client().call(wire::methods::getHubSpotToken, request));
        QVERIFY2(first.ok(), qPrintable(first.ok() ? QString() : first.error().toString()));
        QVERIFY(waitTask(fresh.client().call(wire::methods::getHubSpotToken, request)).ok());
        QCOMPARE(fresh.initCount(), 1);
        QCOMPARE(tokenCalls(), 2);
    }

    // The calls carry the signed-in user's credentials and a deadline.
    void callsCarryCredentialsAndDeadline() {
        int ensured = 0;
        QVERIFY(tokenWithRetry(true, &ensured).ok());
        const auto entries = m_fixture.calls(QString::fromLatin1(kTokenMethod));
        // Also guards the entries[0] accesses below, as a failing comparison leaves the function
        // here.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(QString::fromStdString(entries[0].uid()), QStringLiteral("crm-me"));
        QVERIFY(entries[0].has_deadline_remaining_ms());
        // 10 s, as the server measures it on arrival (whole milliseconds, rounded up).
        QVERIFY2(entries[0].deadline_remaining_ms() > 5'000 &&
                     entries[0].deadline_remaining_ms() <= 10'100,
                 qPrintable(QString::number(entries[0].deadline_remaining_ms())));
    }
};

QTEST_MAIN(CrmClientTest)
#include "test_crm_client.moc"
