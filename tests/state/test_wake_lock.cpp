// The screen's wake lock against a session bus of the test's own, with a screen saver of the
// test's own registered on it.
#include "state/wake_lock.h"

#include "core/logger.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace mavunt;

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

} // namespace

// What a desktop's screen saver does with Inhibit and UnInhibit, with the calls counted.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QList<uint> inhibited;
    QList<uint> released;

public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        Q_UNUSED(application)
        Q_UNUSED(reason)
        inhibited.append(uint(40 + inhibited.size()));
        return inhibited.last();
    }
    void UnInhibit(uint cookie) { released.append(cookie); }
    // A round trip after the lock's calls: the bus keeps each connection's messages in order.
    int Ping() { return ++pings; }

private:
    int pings = 0;
};

class TestWakeLock : public QObject {
    Q_OBJECT

private:
    QProcess m_daemon;
    QString m_address;
    FakeScreenSaver m_saver;
    std::unique_ptr<QDBusConnection> m_serviceBus;

    // Lets every call the lock made, and the answers to them, come through: a few round trips
    // over the lock's own connection.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            QDBusPendingCall ping = QDBusConnection::sessionBus().asyncCall(
                QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Ping")));
            QTRY_VERIFY(ping.isFinished());
        }
    }

private slots:
    void initTestCase() {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        QVERIFY(m_daemon.waitForStarted());
        QTRY_VERIFY(m_daemon.canReadLine());
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        // Before the first use of the session bus, which reads it once.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        m_serviceBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("fake-screensaver")));
        QVERIFY(m_serviceBus->isConnected());
        QVERIFY(m_serviceBus->registerObject(kPath, &m_saver, QDBusConnection::ExportAllSlots));
        QVERIFY(m_serviceBus->registerService(kService));
    }

    void cleanupTestCase() {
        m_serviceBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    void init() {
        m_saver.inhibited.clear();
        m_saver.released.clear();
    }

    // Each script runs on one lock: e enable, d disable, w let the answers come, x destroy.
    void inhibitsOnceAndReleasesItsCookie_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("inhibits");
        QTest::addColumn<int>("releases");

        QTest::newRow("enable twice, disable twice") << "ewewdwd" << 1 << 1;
        QTest::newRow("enable, destroy") << "ewx" << 1 << 1;
        QTest::newRow("disabled before the answer") << "edw" << 1 << 1;
        QTest::newRow("destroyed before the answer") << "ex" << 1 << 1;
        QTest::newRow("off and on before the answer") << "edew" << 1 << 0;
        QTest::newRow("enable again after release") << "ewdwew" << 2 << 1;
        QTest::newRow("never enabled") << "dwx" << 0 << 0;
    }

    void inhibitsOnceAndReleasesItsCookie() {
        QFETCH(QString, script);
        QFETCH(int, inhibits);
        QFETCH(int, releases);

        std::unique_ptr<state::WakeLock> lock = state::makeSystemWakeLock();
        for (const QChar step : script) {
            if (step == QLatin1Char('e'))
                lock->enable();
            else if (step == QLatin1Char('d'))
                lock->disable();
            else if (step == QLatin1Char('w'))
                settle();
            else if (step == QLatin1Char('x'))
                lock.reset();
        }
        settle();
        QCOMPARE(m_saver.inhibited.size(), inhibits);
        QCOMPARE(m_saver.released.size(), releases);

        // Once the lock is gone, every cookie handed out is released, each once.
        lock.reset();
        settle();
        QCOMPARE(m_saver.released, m_saver.inhibited);
    }

    void withoutTheServiceOrTheBusItOnlySaysSo_data() {
        QTest::addColumn<bool>("bus");
        QTest::newRow("no screen saver on the bus") << true;
        QTest::newRow("no bus") << false;
    }

    void withoutTheServiceOrTheBusItOnlySaysSo() {
        QFETCH(bool, bus);
        QVERIFY(m_serviceBus->unregisterService(kService));
        core::LogCapture log;
        std::unique_ptr<state::WakeLock> lock = state::makeWakeLockOnBus(
            bus ? m_address : QStringLiteral("unix:path=/nonexistent/mavunt-no-bus"));
        lock->enable();
        QTRY_VERIFY(log.contains(QStringLiteral("[WakeLock] ")));
        lock->disable();
        lock.reset();
        QVERIFY(m_serviceBus->registerService(kService));
        QVERIFY(m_saver.inhibited.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWakeLock)
#include "test_wake_lock.moc"
