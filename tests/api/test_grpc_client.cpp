// The channel holder and the call infrastructure, end to end against the local backend: which
// hosts go without TLS, where the channels point, the metadata and deadlines the server sees,
// failures as values, and calls whose owner goes away.
#include "api_test_support.h"

#include "api/grpc_client.h"
#include "api/meeting_grpc_interface.h"
#include "api/unary_call.h"
#include "api/wrapper_log.h"
#include "core/clock.h"
#include "core/dot_env.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/app_settings.h"
#include "state/navigation_service.h"
#include "wire/method_table.h"

#include "service.pb.h"

#include <google/protobuf/descriptor.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace mavunt;
using namespace mavunt::testing;
using namespace std::chrono_literals;

namespace {

// Full gRPC path of the call that most tests here use as their probe. The same string keys the
// backend's scripts and the lookup in its journal, so it has to match the path the client sends
// character for character.
const QString kChangeStatus = QStringLiteral("/ApiService/ChangeMeetingStatus");
const QString kAlice = QStringLiteral("alice");

// Collects crash reports while it lives.
class ReportCapture {
public:
    // The forwarder's lambda holds this object's address, so the capture must stay where it was
    // built. It sees only reports sent after its construction, which is why tests create it just
    // before the step they examine.
    ReportCapture()
        : m_id(core::sentryUtils.addForwarder(
              [this](const core::CrashReport& report) { m_reports.append(report.message); })) {}
    // Unregistering comes before the members are destroyed, so no report can reach the list once
    // it is gone.
    ~ReportCapture() { core::sentryUtils.removeForwarder(m_id); }
    const QStringList& messages() const { return m_reports; }

private:
    // Declared before the id on purpose: members are built in declaration order, so the list
    // exists by the time the initializer of m_id registers the lambda that appends to it.
    QStringList m_reports;
    int m_id;
};

// Gives -1 when the server saw no deadline. A missing deadline therefore fails a check such as
// "greater than 0" in the same way as one that has run out.
qint64 remainingMs(const cloud::JournalEntry& entry) {
    return entry.has_deadline_remaining_ms() ? entry.deadline_remaining_ms() : -1;
}

// A token source that answers what the test sets, and remembers how it was asked.
class FakeTokens : public api::IdTokenSource {
public:
    bool signedIn = true;
    // None: asking for a token fails.
    std::optional<QString> token = QStringLiteral("fake-token");
    // Counts requests, so a test can tell one request from a retry or from none.
    int asked = 0;
    // Sticky: once any request forces a refresh it stays true, whatever later requests ask for.
    bool forced = false;

    bool hasSignedInUser() const override { return signedIn; }
    QCoro::Task<core::Result<QString>> idToken(bool forceRefresh) override {
        ++asked;
        forced = forced || forceRefresh;
        if (!token)
            co_return core::Error::make(core::errc::kUnavailable, QStringLiteral("offline"));
        co_return *token;
    }
};

class FakeSession : public api::SessionInfo {
public:
    // None means the session knows no device id, which is a different case from a set but empty
    // string: the first makes the metadata fail, the second is sent as an empty entry.
    std::optional<QString> device;
    QString uid() const override { return QStringLiteral("fake-uid"); }
    bool hasUserRecord() const override { return true; }
    std::optional<QString> deviceId() const override { return device; }
};

} // namespace

// Drives one client and one local backend, shared by all tests, from calls made here to what the
// backend journals. Tests that change the environment or the settings end by calling reinit with
// the fixture's own text, so the next test finds the client pointing at the backend again.
class GrpcClientTest : public QObject {
    Q_OBJECT

private:
    // Starts in initTestCase and stops in cleanupTestCase, so sign-in state, settings and channels
    // carry over from one test to the next unless a test sets them itself.
    ApiFixture m_fixture;

    // Sends an empty request straight through unaryCall and blocks until the result is there.
    // Going past the meeting wrappers keeps the error code visible, where a wrapper would give
    // just its empty result. A null owner ties the call to no object's lifetime.
    template <class Method>
    core::Result<typename Method::Response> call(api::ServiceClient client, Method method,
                                                 api::CallOptions options,
                                                 QObject* owner = nullptr) {
        return waitTask(api::unaryCall(client, method, typename Method::Request(), options, owner));
    }

    // Re-reads release.env and the settings and builds the channels again.
    void reinit(const QString& env, const db::AppSettingsChanges& settings = {}) {
        // The order matters: init derives the endpoints from the environment and the settings, so
        // both must be in place first. The settings are reset before the new ones are put,
        // otherwise a host or port left by an earlier row would still override the environment.
        m_fixture.env().loadFromText(env);
        (void)m_fixture.db().appSettings.reset();
        m_fixture.db().appSettings.put(settings);
        m_fixture.api().grpcClient.init();
    }

private slots:
    void initTestCase() {
        // The fixture reports failure as text; an empty string means the backend and the app are
        // up.
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_fixture.stop(); }

    // Qt Test runs this before each test function and also before each data row. Counts such as
    // "exactly one journal entry" therefore refer to the current row alone, and a delay or status
    // scripted earlier can't leak into it.
    void init() {
        QVERIFY(m_fixture.control().clearJournal());
        QVERIFY(m_fixture.control().clearScripts());
    }

    // ---- Channels ----

    void plaintextRule_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("plaintext");
        QTest::newRow("private 192.168") << "192.168.0.20" << true;
        QTest::newRow("private 10.5") << "10.5.0.7" << true;
        QTest::newRow("localhost") << "localhost" << true;
        // Host names compare without regard to case, and a final dot only marks the name as fully
        // qualified, so this is still localhost.
        QTest::newRow("LOCALHOST, trailing dot") << "LOCALHOST." << true;
        QTest::newRow("under .localhost") << "api.localhost" << true;
        QTest::newRow("loopback v4") << "127.0.0.1" << true;
        QTest::newRow("loopback v4 range") << "127.3.2.1" << true;
        QTest::newRow("loopback v6") << "::1" << true;
        QTest::newRow("loopback v6 bracketed") << "[::1]" << true;
        // Of the 10.x addresses just those under 10.5 count as local. The next row shares the text
        // "10.5" with them but has 50 as its second number, so a prefix comparison without the dot
        // would wrongly let it through.
        QTest::newRow("10.0 is not 10.5") << "10.0.0.1" << false;
        QTest::newRow("10.50 is not 10.5") << "10.50.0.1" << false;
        QTest::newRow("name containing localhost") << "devbox-localhost" << false;
        QTest::newRow("localhost as a label") << "localhost.example.com" << false;
        QTest::newRow("name containing 192.168") << "192.168.example.com" << false;
        // This one begins with "10.5." including the dot, yet it is a DNS name that could resolve
        // anywhere. The host has to be a complete IPv4 address before its leading numbers count.
        QTest::newRow("name containing 10.5.") << "10.5.evil.net" << false;
        QTest::newRow("address ending in 10.5.x") << "110.5.1.1" << false;
        // Three numbers instead of four: an abbreviated address doesn't qualify, even with a local
        // prefix. The row below fails because 256 is above 255, the largest value of an IPv4 part.
        QTest::newRow("short form") << "192.168.1" << false;
        QTest::newRow("out of range") << "192.168.0.256" << false;
        QTest::newRow("public v4") << "8.8.8.8" << false;
        QTest::newRow("public v6") << "2001:db8::1" << false;
        // An unset host falls on the TLS side, as does whatever else the rule doesn't recognise.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("deployment") << "api.mavunt.app" << false;
    }

    void plaintextRule() {
        QFETCH(QString, host);
        QFETCH(bool, plaintext);
        QCOMPARE(api::isPlaintextHost(host), plaintext);
    }

    // In the settings columns an empty host and port 0 mean "not set"; endpoints() then leaves the
    // field out of the changes instead of storing the empty value.
    void endpoints_data() {
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("settingsHost");
        QTest::addColumn<int>("settingsPort");
        QTest::addColumn<QString>("main");
        QTest::addColumn<bool>("mainPlaintext");
        QTest::addColumn<QString>("ai");
        QTest::addColumn<bool>("aiPlaintext");

        const QString env = QStringLiteral("GRPC_HOST=grpc.example.com\nGRPC_PORT=8443\n"
                                           "AI_GRPC_HOST=10.5.0.9\nAI_GRPC_PORT=9000\n");
        QTest::newRow("from the environment")
            << env << "" << 0 << "grpc.example.com:8443" << false << "10.5.0.9:9000" << true;
        // Host and port are overridden separately: the setting replaces 8443 with 8080 while the
        // host still comes from the environment. Neither setting touches the AI endpoint.
        QTest::newRow("settings port only")
            << env << "" << 8080 << "grpc.example.com:8080" << false << "10.5.0.9:9000" << true;
        // The environment's host would need TLS, the settings' host is private, and plaintext
        // comes out true: the rule is applied to the host finally chosen, not to the one it
        // replaced. The port stays 8443.
        QTest::newRow("settings host decides TLS; AI keeps its own")
            << env << "192.168.1.4" << 0 << "192.168.1.4:8443" << true << "10.5.0.9:9000" << true;
        // The environment has an entry, but none of the gRPC keys. That differs from the cleared
        // environment of initWithoutEnvironmentBuildsNothing, where no channel is built at all.
        QTest::newRow("nothing named: built-in hosts and 443")
            << "FIRESTORE_DATABASE_ID=\n"
            << "" << 0 << "api.mavunt.app:443" << false << "ai.mavunt.app:443" << false;
        // "http" and "x1" don't parse as numbers, so both ports fall back to 443. The endpoints
        // remain plaintext all the same, because the host alone decides about TLS and the port has
        // no say.
        QTest::newRow("ports that are not numbers")
            << "GRPC_HOST=localhost\nGRPC_PORT=http\nAI_GRPC_HOST=localhost\nAI_GRPC_PORT=x1\n"
            << "" << 0 << "localhost:443" << true << "localhost:443" << true;
        // The target puts brackets around the address; without them the colon before 50051
        // couldn't be told from those inside it. The AI host, which is not named here, falls back
        // on its own.
        QTest::newRow("IPv6 literal")
            << "GRPC_HOST=::1\nGRPC_PORT=50051\n"
            << "" << 0 << "[::1]:50051" << true << "ai.mavunt.app:443" << false;
    }

    void endpoints() {
        QFETCH(QString, env);
        QFETCH(QString, settingsHost);
        QFETCH(int, settingsPort);
        db::AppSettingsChanges settings;
        if (!settingsHost.isEmpty())
            settings.grpcHost = settingsHost;
        if (settingsPort)
            settings.grpcPort = settingsPort;
        reinit(env, settings);

        // QTEST compares with the named column of the current row, which is why the expected
        // values need no QFETCH above.
        QTEST(m_fixture.api().grpcClient.mainEndpoint().target(), "main");
        QTEST(m_fixture.api().grpcClient.mainEndpoint().plaintext, "mainPlaintext");
        QTEST(m_fixture.api().grpcClient.aiEndpoint().target(), "ai");
        QTEST(m_fixture.api().grpcClient.aiEndpoint().plaintext, "aiPlaintext");

        reinit(m_fixture.envText());
    }

    void initWithoutEnvironmentBuildsNothing() {
        // The shared client is already initialized at this point. Dropping its channels first
        // makes the later isInitialized check speak about this init and not about an earlier one.
        m_fixture.api().grpcClient.reset();
        m_fixture.env().clear();
        ReportCapture reports;
        m_fixture.api().grpcClient.init();
        QVERIFY(!m_fixture.api().grpcClient.isInitialized());
        // An init that can't build anything is reported exactly once, and it neither throws nor
        // leaves the client half built.
        QCOMPARE(reports.messages().size(), 1);

        // Every wrapper then gives its empty result and logs.
        core::LogCapture log;
        const auto meeting =
            waitTask(m_fixture.api().meetings.changeMeetingStatus(QStringLiteral("m1"), EMS_ENDED));
        QVERIFY(!meeting);
        QVERIFY(log.contains(QStringLiteral("Failed to change meeting status: uninitialized")));
        // An empty journal shows that the wrapper gave up on this side, without the call reaching
        // the backend.
        QVERIFY(m_fixture.calls(kChangeStatus).isEmpty());

        reinit(m_fixture.envText());
        QVERIFY(m_fixture.api().grpcClient.isInitialized());
    }

    void tlsHostNeverTalksInClear() {
        // "0.0.0.0" reaches this machine's backend but is no local name by the rule: the channel
        // insists on TLS, the plaintext backend never sees a call, and the token stays home.
        QVERIFY(m_fixture.signIn(kAlice));
        db::AppSettingsChanges settings;
        settings.grpcHost = QStringLiteral("0.0.0.0");
        reinit(m_fixture.envText(), settings);
        QVERIFY(!m_fixture.api().grpcClient.mainEndpoint().plaintext);
        // Signed in, the options do carry the bearer token, and the check below confirms it.
        // Without that, the empty journal at the end would not show that a token had been held
        // back. The two seconds bound the wait if the connection hangs.
        const auto options =
            waitTask(m_fixture.api().grpcClient.getCallOptions(std::chrono::seconds(2)));
        QVERIFY(options.metadata.contains(QStringLiteral("authorization")));
        const auto answer = call(m_fixture.api().grpcClient.serviceClientStub(),
                                 wire::methods::changeMeetingStatus, options);
        // The TLS handshake with a plaintext server fails, which surfaces as unavailable. Running
        // into the two-second deadline would give kDeadlineExceeded instead.
        QCOMPARE(answer.error().code, core::errc::kUnavailable);
        QVERIFY(m_fixture.calls(kChangeStatus).isEmpty());
        m_fixture.signOut();
        reinit(m_fixture.envText());
    }

    void connectionsAreReplacedAfterTheirLifetime() {
        qint64 now = core::Clock::system().nowMicros();
        // The clock now reads the local variable by reference, so the test moves time forward by
        // adding to it instead of waiting.
        m_fixture.clock().setFunction([&now] { return now; });
        // The guard is declared after the variable and so runs before it goes away, also when a
        // failing check returns early. Otherwise the shared clock would keep a reference to a dead
        // local.
        const auto restore = qScopeGuard([this] { m_fixture.clock().setFunction({}); });
        // Has to follow the clock's replacement, so that the channel's age is counted from the
        // test's own time.
        reinit(m_fixture.envText());
        const auto first = m_fixture.api().grpcClient.serviceClientStub().channel();
        // Microseconds: 2999 seconds later the channel is still the same one. The LL suffix is
        // needed because 2,999,000,000 doesn't fit into a 32-bit int.
        now += 2999LL * 1000 * 1000;
        QCOMPARE(m_fixture.api().grpcClient.serviceClientStub().channel(), first);
        // One more second makes the age exactly 3000 s, and the channel is replaced at that age,
        // not only beyond it. The replacement happens while the stub is being fetched, so no timer
        // is involved.
        now += 1LL * 1000 * 1000;
        const auto second = m_fixture.api().grpcClient.serviceClientStub().channel();
        QVERIFY(second != first);
        // The other accessor hands out the channel just built; it doesn't build a further one.
        QCOMPARE(m_fixture.api().grpcClient.latestServiceClientStub().channel(), second);
        // The new channel works.
        const auto answer = call(m_fixture.api().grpcClient.serviceClientStub(),
                                 wire::methods::changeMeetingStatus, api::CallOptions{});
        // An error sent by the server counts as success here, since only kUnavailable would mean
        // that the new channel reached nobody. The journal entry below confirms the arrival.
        QVERIFY(answer.ok() || answer.error().code != core::errc::kUnavailable);
        QCOMPARE(m_fixture.calls(kChangeStatus).size(), 1);
    }

    // init builds the main service's channel; the AI service's is built when its stub is first
    // asked for, so a session that never calls the AI service never builds it.
    void aiChannelIsBuiltOnFirstUse() {
        // Installed before reinit, because the line about the main channel is written while init
        // runs.
        core::LogCapture log;
        reinit(m_fixture.envText());
        const api::ServiceClient main = m_fixture.api().grpcClient.serviceClientStub();
        QVERIFY(main.isSet());
        QCOMPARE(log.count(QStringLiteral("[GrpcClient] Channel built: main")), 1);
        QCOMPARE(log.count(QStringLiteral("[GrpcClient] Channel built: AI")), 0);

        const api::ServiceClient ai = m_fixture.api().grpcClient.aiServiceClientStub();
        QVERIFY(ai.isSet());
        QVERIFY(ai.channel() != main.channel());
        QCOMPARE(ai.serviceName(), QStringLiteral("ai_server.AIServer"));
        // A second request gets the existing channel, so the count of build lines stays at 1.
        QCOMPARE(m_fixture.api().grpcClient.aiServiceClientStub().channel(), ai.channel());
        QCOMPARE(log.count(QStringLiteral("[GrpcClient] Channel built: AI")), 1);

        // A new init drops the AI channel of the endpoints before it.
        reinit(m_fixture.envText());
        QVERIFY(m_fixture.api().grpcClient.aiServiceClientStub().channel() != ai.channel());
        QCOMPARE(log.count(QStringLiteral("[GrpcClient] Channel built: AI")), 2);

        // Without endpoints there is no AI stub either.
        m_fixture.api().grpcClient.reset();
        // After reset there is no endpoint to build from, so the lazy path gives an unset stub
        // instead of a channel to nowhere. Callers can tell by isSet.
        QVERIFY(!m_fixture.api().grpcClient.aiServiceClientStub().isSet());
        reinit(m_fixture.envText());
    }

    // ---- Method table ----

    // The backend serves the methods of this same table (tests/cloud/test_cloud_backend_control).
    void methodTableMatchesTheSchemas() {
        const auto& table = wire::methodTable();
        // A fixed count makes adding or removing a method a deliberate step: the table, the schema
        // and this number have to change together. The cast gives both sides the same type, as
        // QCOMPARE requires.
        QCOMPARE(table.size(), size_t(51));
        // Links the service schema, whose descriptor nothing else in this program reads.
        QCOMPARE(QString::fromLatin1(descriptor_table_service_2eproto.filename),
                 QStringLiteral("service.proto"));
        const auto* pool = google::protobuf::DescriptorPool::generated_pool();
        // Paths must be unique for the count at the end to mean something: a method entered twice
        // could otherwise make up for one that is missing.
        QSet<QString> seen;
        for (const wire::MethodInfo& row : table) {
            const QString path = QString::fromLatin1(row.path);
            QVERIFY2(!seen.contains(path), qPrintable(path));
            seen.insert(path);
            // Drops the leading slash and splits the rest, so
            // "/ai_server.AIServer/PartialTranscript" gives "ai_server.AIServer" and
            // "PartialTranscript". The first part keeps its package, because the pool finds
            // services by full name.
            const QStringList parts = path.mid(1).split(QLatin1Char('/'));
            QCOMPARE(parts.size(), 2);
            const auto* service = pool->FindServiceByName(parts[0].toStdString());
            QVERIFY2(service, qPrintable(path));
            const auto* method = service->FindMethodByName(parts[1].toStdString());
            QVERIFY2(method, qPrintable(path));
            // Compares descriptor pointers. The generated pool holds one descriptor for each
            // message type, so equal pointers mean the same type, and a row with another message
            // of the same shape fails.
            QCOMPARE(method->input_type(), row.request);
            QCOMPARE(method->output_type(), row.response);
            // A row counts as streaming only if both sides stream. A method that streamed in one
            // direction would have to be marked false here.
            QCOMPARE(method->client_streaming() && method->server_streaming(), row.streaming);
        }
        // Every method of the four services is in the table, none left out.
        int schemaMethods = 0;
        for (const char* name :
             {"ApiService", "STTService", "ai_server.AIServer", "crm.CrmIntegrationService"}) {
            const auto* service = pool->FindServiceByName(name);
            QVERIFY2(service, name);
            schemaMethods += service->method_count();
        }
        QCOMPARE(size_t(schemaMethods), table.size());
        QCOMPARE(wire::methods::sendMeetingMessage.deadline, 30s);
        QCOMPARE(wire::methods::uploadMeetingToNotion.deadline, 15s);
        QCOMPARE(wire::methods::streamTranscribe.deadline, 7200s);
        QCOMPARE(wire::methods::getAnnouncements.deadline, 10s);
    }

    void mergeOfDefaultOptions_data() {
        QTest::addColumn<QString>("defaultDevice");
        QTest::addColumn<int>("defaultTimeout");
        QTest::addColumn<QString>("callerDevice");
        QTest::addColumn<int>("callerTimeout");
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("timeout");
        // An empty device or a timeout of 0 means that side gives no value. The rows cover both
        // halves of the merge: metadata is decided entry by entry, the deadline as a single value.
        QTest::newRow("caller's entry wins") << "A" << 0 << "B" << 0 << "B" << 0;
        QTest::newRow("default entry kept") << "A" << 0 << "" << 0 << "A" << 0;
        QTest::newRow("caller's deadline wins") << "" << 10 << "" << 5 << "" << 5;
        QTest::newRow("default deadline kept") << "" << 10 << "" << 0 << "" << 10;
    }

    void mergeOfDefaultOptions() {
        QFETCH(QString, defaultDevice);
        QFETCH(int, defaultTimeout);
        QFETCH(QString, callerDevice);
        QFETCH(int, callerTimeout);
        api::CallOptions defaults, caller;
        if (!defaultDevice.isEmpty())
            defaults.metadata.insert(QStringLiteral("device_id"), defaultDevice);
        if (defaultTimeout)
            defaults.timeout = std::chrono::seconds(defaultTimeout);
        if (!callerDevice.isEmpty())
            caller.metadata.insert(QStringLiteral("device_id"), callerDevice);
        if (callerTimeout)
            caller.timeout = std::chrono::seconds(callerTimeout);
        // The object the method is called on wins over its argument: with a default of 10 s and a
        // caller's 5 s the result is 5 s, although a longer one was offered. Swapping the two
        // would let defaults override callers.
        const api::CallOptions merged = caller.mergedOver(defaults);
        QTEST(merged.metadata.value(QStringLiteral("device_id")), "device");
        QFETCH(int, timeout);
        // A merged result without any timeout reads as 0 here, matching the rows that expect none.
        // The conversion to milliseconds gives both sides one type.
        QCOMPARE(merged.timeout.value_or(0s),
                 std::chrono::milliseconds(std::chrono::seconds(timeout)));
    }

    // ---- Metadata ----

    void signedInCallsCarryBearerAndDeviceId() {
        QVERIFY(m_fixture.signIn(kAlice));
        auto* notifications = m_fixture.state().notifications.get();
        QVERIFY(notifications);

        notifications->deviceId.set(QString());
        // Fetched before the calls and without forcing a refresh, so that the calls can take the
        // same token from the cache and the header can be compared in full.
        const auto token = waitTask(m_fixture.app().auth()->getIdToken(false));
        QVERIFY(token.ok());
        (void)waitTask(
            m_fixture.api().meetings.changeMeetingStatus(QStringLiteral("m1"), EMS_ENDED));
        notifications->deviceId.set(QStringLiteral("device-7"));
        (void)waitTask(
            m_fixture.api().meetings.changeMeetingStatus(QStringLiteral("m1"), EMS_ENDED));
        notifications->deviceId.set(QString());

        // The journal keeps the order of the calls: entry 0 was sent with the empty device id,
        // entry 1 with "device-7". The change in between shows that the id is read for each call
        // and not fixed when the channel is built.
        const auto entries = m_fixture.calls(kChangeStatus);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(ControlClient::metadata(entries[0], "authorization"),
                 QByteArray("Bearer ") + token->toUtf8());
        QCOMPARE(ControlClient::metadata(entries[0], "device_id"), QByteArray(""));
        QCOMPARE(ControlClient::metadata(entries[1], "device_id"), QByteArray("device-7"));
        // The backend verified the token.
        QCOMPARE(QString::fromStdString(entries[0].uid()), kAlice);
    }

    // A client built on its own, with fakes in its ports: the metadata is what the ports it was
    // given hold at the time of the call, not what the program's root holds.
    void metadataComesFromTheClientsOwnPorts_data() {
        QTest::addColumn<bool>("tokenSource");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("tokenFails");
        QTest::addColumn<QString>("device");
        // Says whether getMetadata succeeds; the next column says whether a crash report goes out.
        // Four rows fail, but the signed-out one does so silently, since that is an ordinary state
        // and the other three are not.
        QTest::addColumn<bool>("metadata");
        QTest::addColumn<bool>("reported");
        QTest::newRow("signed in") << true << true << false << "dev-1" << true << false;
        QTest::newRow("empty device id") << true << true << false << "" << true << false;
        QTest::newRow("no token source") << false << true << false << "dev-1" << false << true;
        QTest::newRow("signed out") << true << false << false << "dev-1" << false << false;
        QTest::newRow("token fails") << true << true << true << "dev-1" << false << true;
        // A null QString stands for "no device id", while the "" of the second row is empty but
        // not null. That difference decides between failure and an empty entry.
        QTest::newRow("no device id") << true << true << false << QString() << false << true;
    }

    void metadataComesFromTheClientsOwnPorts() {
        QFETCH(bool, tokenSource);
        QFETCH(bool, signedIn);
        QFETCH(bool, tokenFails);
        QFETCH(QString, device);
        QFETCH(bool, metadata);
        QFETCH(bool, reported);
        QTemporaryDir dir;
        // The lambda refers to the directory object, which is declared first and so outlives the
        // settings.
        db::AppSettings settings({}, [&dir] { return dir.path(); });
        api::ApiPorts ports;
        const core::DotEnv env;
        // The client is given ports that are still empty. It has to look at them again on each
        // request, since a copy taken here would never see the fakes set below. The ports must
        // therefore outlive the client.
        api::GrpcClient client(env, settings, ports);

        // Filled after the client exists, as the root does.
        auto tokens = std::make_shared<FakeTokens>();
        tokens->signedIn = signedIn;
        if (tokenFails)
            tokens->token.reset();
        auto session = std::make_shared<FakeSession>();
        // Tests for null, not for empty: an empty id still has to reach the session as a set
        // value.
        if (!device.isNull())
            session->device = device;
        if (tokenSource)
            ports.tokens = tokens;
        ports.session = session;

        ReportCapture reports;
        const auto got = waitTask(client.getMetadata());
        QCOMPARE(got.ok(), metadata);
        QCOMPARE(!reports.messages().isEmpty(), reported);
        // Includes the row where the token fails: even then the source is asked once, with no
        // second attempt that forces a refresh.
        if (tokenSource && signedIn) {
            QCOMPARE(tokens->asked, 1);
            QVERIFY(!tokens->forced);
        }
        if (metadata) {
            QCOMPARE(got->value(QStringLiteral("authorization")),
                     QStringLiteral("Bearer fake-token"));
            QCOMPARE(got->value(QStringLiteral("device_id")), device);
        }
    }

    void signedOutCallsCarryNoMetadata() {
        m_fixture.signOut();
        ReportCapture reports;
        (void)waitTask(
            m_fixture.api().meetings.changeMeetingStatus(QStringLiteral("m1"), EMS_ENDED));
        const auto entries = m_fixture.calls(kChangeStatus);
        QCOMPARE(entries.size(), 1);
        // The entry must be absent altogether, not present with an empty value as it is for a
        // signed-in user without a device id.
        QVERIFY(!ControlClient::metadata(entries[0], "authorization"));
        QVERIFY(!ControlClient::metadata(entries[0], "device_id"));
        QVERIFY(entries[0].uid().empty());
        // Being signed out is no failure.
        QVERIFY(reports.messages().isEmpty());
        // Still a deadline.
        QVERIFY(remainingMs(entries[0]) > 0);
    }

    void metadataTakesTheCachedToken() {
        // The token is asked for without forcing a refresh: a valid one comes from the cache.
        QVERIFY(m_fixture.signIn(kAlice));
        const auto first = waitTask(m_fixture.api().grpcClient.getMetadata());
        const auto second = waitTask(m_fixture.api().grpcClient.getMetadata());
        QVERIFY(first && second);
        QCOMPARE(first->value(QStringLiteral("authorization")),
                 second->value(QStringLiteral("authorization")));
        // Two empty values would also have compared equal above, so this makes sure that there was
        // a token to compare.
        QVERIFY(
            first->value(QStringLiteral("authorization")).startsWith(QStringLiteral("Bearer ")));
        m_fixture.signOut();
    }

    // ---- Deadlines ----

    void deadlineSeenByTheServer_data() {
        // The column packs a method and a caller's timeout into one string: "Name" uses the usual
        // path, "Name/2000" sets 2000 ms, and "Name/none" passes options without a deadline.
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("expectedMs");
        QTest::newRow("meeting call, default") << "ChangeMeetingStatus" << 10000;
        QTest::newRow("message send") << "SendMeetingMessage" << 30000;
        QTest::newRow("notes upload") << "UploadMeetingToNotion" << 15000;
        QTest::newRow("announcements, once without deadline") << "GetAnnouncements" << 10000;
        QTest::newRow("AI server") << "PartialTranscript" << 10000;
        QTest::newRow("app config, caller 10 s over the stub's 10 s") << "GetAppConfig" << 10000;
        QTest::newRow("caller's shorter deadline wins") << "ChangeMeetingStatus/2000" << 2000;
        QTest::newRow("app config, caller's 5 s wins") << "GetAppConfig/5000" << 5000;
        QTest::newRow("app config, stub default when caller gives none")
            << "GetAppConfig/none" << 10000;
    }

    void deadlineSeenByTheServer() {
        QFETCH(QString, method);
        QFETCH(int, expectedMs);
        const QString name = method.section(QLatin1Char('/'), 0, 0);
        // For "GetAppConfig/5000" this gives "5000"; for a plain name there is no second section,
        // and the result is empty.
        const QString timeout = method.section(QLatin1Char('/'), 1, 1);
        QString path;
        if (name == QLatin1String("ChangeMeetingStatus")) {
            path = kChangeStatus;
            if (timeout.isEmpty()) {
                (void)waitTask(
                    m_fixture.api().meetings.changeMeetingStatus(QStringLiteral("m1"), EMS_ENDED));
            } else {
                const auto options = waitTask(m_fixture.api().grpcClient.getCallOptions(
                    std::chrono::milliseconds(timeout.toInt())));
                (void)call(m_fixture.api().grpcClient.serviceClientStub(),
                           wire::methods::changeMeetingStatus, options);
            }
        } else if (name == QLatin1String("SendMeetingMessage")) {
            path = QStringLiteral("/ApiService/SendMeetingMessage");
            waitTask(m_fixture.api().meetings.sendMeetingMessage(models::JMeetingMessage()));
        } else if (name == QLatin1String("UploadMeetingToNotion")) {
            path = QStringLiteral("/ApiService/UploadMeetingToNotion");
            const auto options = waitTask(m_fixture.api().grpcClient.getCallOptions(
                wire::methods::uploadMeetingToNotion.deadline));
            (void)call(m_fixture.api().grpcClient.serviceClientStub(),
                       wire::methods::uploadMeetingToNotion, options);
        } else if (name == QLatin1String("GetAnnouncements")) {
            // Called with empty options, so the 10 s the server sees can only come from the
            // method's own default.
            path = QStringLiteral("/ApiService/GetAnnouncements");
            (void)call(m_fixture.api().grpcClient.serviceClientStub(),
                       wire::methods::getAnnouncements, api::CallOptions{});
        } else if (name == QLatin1String("PartialTranscript")) {
            path = QStringLiteral("/ai_server.AIServer/PartialTranscript");
            const auto options = waitTask(m_fixture.api().grpcClient.getCallOptions());
            (void)call(m_fixture.api().grpcClient.aiServiceClientStub(),
                       wire::methods::partialTranscript, options);
        } else {
            path = QStringLiteral("/ApiService/GetAppConfig");
            // Three cases: no suffix takes the client's usual options, a number sets just the
            // timeout, and "none" leaves the options empty so that the default of the stub
            // applies.
            api::CallOptions options;
            if (timeout.isEmpty())
                options = waitTask(m_fixture.api().grpcClient.getCallOptions());
            else if (timeout != QLatin1String("none"))
                options.timeout = std::chrono::milliseconds(timeout.toInt());
            (void)call(m_fixture.api().grpcClient.latestServiceClientStub(),
                       wire::methods::getAppConfig, options);
        }
        const auto entries = m_fixture.calls(path);
        QCOMPARE(entries.size(), 1);
        // The remaining time is lower than the deadline by what the call used up on its way, hence
        // 1500 ms of slack below: for 10000 the range is above 8500 up to 10200. A missing
        // deadline reads as -1 and fails even the 2000 ms row, whose lower bound is 500.
        const qint64 remaining = remainingMs(entries[0]);
        // gRPC rounds the timeout it sends up a little.
        QVERIFY2(remaining <= expectedMs + 200 && remaining > expectedMs - 1500,
                 qPrintable(QString::number(remaining)));
    }

    void deadlineEndsASlowCall() {
        // A call that waited for the answer would take 20 s.
        QVERIFY(m_fixture.control().scriptDelay(kChangeStatus, 20000));
        api::CallOptions options;
        // Far below the scripted delay, so the deadline is what ends the call. The time limit of
        // 10 s checked below lies well between the two and tolerates a slow machine.
        options.timeout = 300ms;
        QElapsedTimer timer;
        timer.start();
        const auto answer = call(m_fixture.api().grpcClient.serviceClientStub(),
                                 wire::methods::changeMeetingStatus, options);
        QCOMPARE(answer.error().code, core::errc::kDeadlineExceeded);
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    }

    // ---- Failures as values ----

    void failuresAreValues_data() {
        QTest::addColumn<QByteArray>("answer");
        // A code of 0 or more is scripted as a gRPC status with the message; -1 makes the backend
        // send the raw bytes as its answer instead. In that case the error arises on the client,
        // where parsing fails.
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<core::Errc>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("server status")
            << QByteArray() << 7 << core::errc::kPermissionDenied << "you are not authorized";
        QTest::newRow("unavailable") << QByteArray() << 14 << core::errc::kUnavailable << "down";
        QTest::newRow("malformed answer")
            << QByteArray("\xff\xff\xff\xff", 4) << -1 << core::errc::kInternal
            << "the answer does not parse as ChangeMeetingStatusResponse";
        // Field 3 (meeting) announced as 100 bytes long, but only 2 follow.
        QTest::newRow("truncated answer")
            << QByteArray("\x1a\x64\x0a\x01", 4) << -1 << core::errc::kInternal
            << "the answer does not parse as ChangeMeetingStatusResponse";
    }

    void failuresAreValues() {
        QFETCH(QByteArray, answer);
        QFETCH(int, statusCode);
        QFETCH(QString, message);
        if (statusCode >= 0)
            QVERIFY(m_fixture.control().scriptStatus(kChangeStatus, statusCode, message));
        else
            QVERIFY(m_fixture.control().scriptResponse(kChangeStatus, answer));
        // The same failure is scripted twice in this test, once before each call, so the direct
        // call and the wrapper both meet it.
        const auto options = waitTask(m_fixture.api().grpcClient.getCallOptions());
        const auto result = call(m_fixture.api().grpcClient.serviceClientStub(),
                                 wire::methods::changeMeetingStatus, options);
        QVERIFY(!result.ok());
        QTEST(result.error().code, "code");
        // A status message from the server arrives unchanged, while a parse failure names the
        // response type that was expected.
        QCOMPARE(result.error().message, message);

        // Through the wrapper: its empty result, nothing raised.
        if (statusCode >= 0)
            QVERIFY(m_fixture.control().scriptStatus(kChangeStatus, statusCode, message));
        else
            QVERIFY(m_fixture.control().scriptResponse(kChangeStatus, answer));
        QVERIFY(!waitTask(
            m_fixture.api().meetings.changeMeetingStatus(QStringLiteral("m1"), EMS_ENDED)));
    }

    void aMethodOfAnotherServiceIsRefused() {
        const auto result = call(m_fixture.api().grpcClient.aiServiceClientStub(),
                                 wire::methods::changeMeetingStatus, api::CallOptions{});
        // The stub is bound to the AI service and the method's path names ApiService. The mismatch
        // is caught before anything is sent, so the caller gets an error value and the journal
        // stays empty.
        QCOMPARE(result.error().code, core::errc::kInvalidArgument);
        QVERIFY(m_fixture.calls(kChangeStatus).isEmpty());
    }

    void logLinesDropLinkQueries() {
        core::LogCapture log;
        // Three links in one message: a query, a fragment, and an upper-case scheme. Each is cut
        // at its "?" or "#" up to the next space, and the words between them have to survive.
        api::logFailure(
            QStringLiteral("[Test]"), QStringLiteral("Failed: "),
            core::Error::make(core::errc::kInternal,
                              QStringLiteral("see https://files.example.com/a.pdf?X-Sig=s3cr3t "
                                             "and gs://bucket/o#frag then HTTP://h/p?q=1")));
        QCOMPARE(log.lines().size(), 1);
        const QString line = log.lines().constFirst();
        QVERIFY2(line.contains(QStringLiteral("see https://files.example.com/a.pdf and "
                                              "gs://bucket/o then HTTP://h/p")),
                 qPrintable(line));
        QVERIFY(!line.contains(QStringLiteral("s3cr3t")));
    }

    // ---- Owners ----

    void callOfADestroyedOwnerEndsCancelled() {
        QVERIFY(m_fixture.control().scriptDelay(kChangeStatus, 20000));
        // Allocated by hand because the test must destroy it while the call is under way.
        auto* owner = new QObject;
        std::optional<core::Result<ChangeMeetingStatusResponse>> outcome;
        bool ownerSeenGone = false;
        // Captures nothing and takes all it needs as parameters, which are copied into the
        // coroutine's frame. Captures would live in the lambda object and not in the frame. The
        // two result pointers refer to locals declared before the task.
        auto run = [](api::ServiceClient client, QObject* owner,
                      std::optional<core::Result<ChangeMeetingStatusResponse>>* out,
                      bool* ownerSeenGone) -> QCoro::Task<void> {
            // Taken before the suspension, while the owner is certainly alive. Afterwards the
            // plain pointer may dangle, and only this one turns null.
            const QPointer<QObject> self(owner);
            auto result =
                co_await api::unaryCall(client, wire::methods::changeMeetingStatus,
                                        ChangeMeetingStatusRequest(), api::CallOptions{}, owner);
            // A member coroutine of the owner checks it before touching it.
            *ownerSeenGone = !self;
            out->emplace(std::move(result));
        };
        auto task =
            run(m_fixture.api().grpcClient.serviceClientStub(), owner, &outcome, &ownerSeenGone);
        // Waits until the backend has journalled the call, so the deletion hits one that is in
        // flight and not one still waiting to be sent.
        QVERIFY(waitUntil([&] { return !m_fixture.calls(kChangeStatus).isEmpty(); }));
        QElapsedTimer sinceDelete;
        sinceDelete.start();
        delete owner;
        QVERIFY(!outcome); // resumed from the event loop, not inside the owner's destructor
        // Resumed at once, long before the server's delayed answer, and the frame ends.
        QVERIFY(waitUntil([&] { return task.isReady(); }, 15000));
        QVERIFY2(sinceDelete.elapsed() < 10000, qPrintable(QString::number(sinceDelete.elapsed())));
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->error().code, core::errc::kCancelled);
        QVERIFY(ownerSeenGone);

        // A living owner is resumed as usual.
        QObject living;
        // The cancelled call is still in the journal; clearing it lets the count of 1 below refer
        // to the second call alone.
        QVERIFY(m_fixture.control().clearJournal());
        const auto result = call(m_fixture.api().grpcClient.serviceClientStub(),
                                 wire::methods::changeMeetingStatus, api::CallOptions{}, &living);
        QVERIFY(result.ok() || result.error().code != core::errc::kUnavailable);
        QCOMPARE(m_fixture.calls(kChangeStatus).size(), 1);
    }
};

// Generates a main function with a core application and its event loop but no GUI, so no display
// is needed. The include that follows it brings in the moc output, required because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(GrpcClientTest)
#include "test_grpc_client.moc"
