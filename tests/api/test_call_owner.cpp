// The API services own the wrappers' calls: destroying them cancels what is in flight. A program
// of its own, because the test takes the root down.
#include "wrapper_test_support.h"

#include "api/user_grpc_interface.h"
#include "core/logger.h"

#include <QTest>

#include <optional>

using namespace mavunt;
using namespace mavunt::testing;

class TestCallOwner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(m_fixture.startSignedIn(QStringLiteral("me-uid")), QString()); }
    void cleanupTestCase() { m_fixture.stop(); }

    // The backend holds the answer far longer than the test waits: only the cancellation can end
    // the call in time. Under AddressSanitizer a frame left behind fails the program as a leak.
    void callInFlightIsCancelledWithTheServices() {
        const QString method = QStringLiteral("/ApiService/IsBanned");
        QVERIFY(m_fixture.control().scriptDelay(method, 60000).ok());
        QVERIFY(m_fixture.control().clearJournal().ok());
        core::LogCapture log;

        std::optional<core::Result<IsBannedResponse>> answer;
        auto run = [this, &answer]() -> QCoro::Task<void> {
            answer.emplace(co_await m_fixture.api().users.isBanned());
        };
        QCoro::Task<void> running = run();
        QVERIFY(waitUntil([&] { return !m_fixture.calls(method).isEmpty(); }, 10000));
        QVERIFY(!answer);

        m_fixture.stop();
        QVERIFY(waitUntil([&] { return answer.has_value(); }, 10000));
        QVERIFY(!answer->ok());
        QCOMPARE(answer->error().code, core::errc::kCancelled);
        QVERIFY2(log.contains(QStringLiteral("cancelled")), qPrintable(log.lines().join('\n')));
        QVERIFY(running.isReady());
    }

private:
    ApiFixture m_fixture;
};

QTEST_GUILESS_MAIN(TestCallOwner)
#include "test_call_owner.moc"
