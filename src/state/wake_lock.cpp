#include "state/wake_lock.h"

#include "core/logger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <optional>
#include <utility>

namespace mavunt::state {

WakeLock::~WakeLock() = default;

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

void logDebug(const QString& text) {
    core::logger.debug(QStringLiteral("[WakeLock] ") + text);
}

// UnInhibit needs no answer: a cookie the service no longer knows is its own business.
void release(const QDBusConnection& bus, uint cookie) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << cookie;
    QDBusConnection(bus).send(call);
}

// Inhibit answers asynchronously, so that a slow or missing service never stalls the UI thread;
// what the lock should hold by the time the answer comes decides what happens to the cookie.
class ScreenSaverWakeLock final : public WakeLock {
public:
    explicit ScreenSaverWakeLock(QDBusConnection bus) : m_bus(std::move(bus)) {}

    ~ScreenSaverWakeLock() override {
        if (m_cookie)
            release(m_bus, *m_cookie);
        if (m_pending) {
            // The answer still has to come: the watcher outlives the lock to release it.
            QObject::disconnect(m_pending, nullptr, nullptr, nullptr);
            QObject::connect(m_pending, &QDBusPendingCallWatcher::finished, m_pending,
                             [bus = m_bus](QDBusPendingCallWatcher* watcher) {
                                 const QDBusPendingReply<uint> reply = *watcher;
                                 if (reply.isValid())
                                     release(bus, reply.value());
                                 watcher->deleteLater();
                             });
        }
    }

    void enable() override {
        if (m_wanted)
            return;
        m_wanted = true;
        if (m_cookie || m_pending)
            return; // held, or an earlier Inhibit is still on its way
        if (!m_bus.isConnected()) {
            logDebug(QStringLiteral("No session bus; the screen may sleep while recording"));
            return;
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
        call << QStringLiteral("Mavunt") << QStringLiteral("Recording a meeting");
        m_pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
        QObject::connect(m_pending, &QDBusPendingCallWatcher::finished, m_pending,
                         [this](QDBusPendingCallWatcher* watcher) { answered(watcher); });
    }

    void disable() override {
        if (!m_wanted)
            return;
        m_wanted = false;
        if (m_cookie)
            release(m_bus, *std::exchange(m_cookie, std::nullopt));
    }

private:
    void answered(QDBusPendingCallWatcher* watcher) {
        m_pending = nullptr;
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (!reply.isValid()) {
            logDebug(QStringLiteral("Screen saver not inhibited: ") + reply.error().name());
            return;
        }
        if (m_wanted)
            m_cookie = reply.value();
        else
            release(m_bus, reply.value()); // disabled while the answer was on its way
    }

    QDBusConnection m_bus;
    bool m_wanted = false;
    std::optional<uint> m_cookie;
    QDBusPendingCallWatcher* m_pending = nullptr;
};

} // namespace

std::unique_ptr<WakeLock> makeSystemWakeLock() {
    return std::make_unique<ScreenSaverWakeLock>(QDBusConnection::sessionBus());
}

std::unique_ptr<WakeLock> makeWakeLockOnBus(const QString& address) {
    // Named after the address, so that locks on one bus share one connection.
    return std::make_unique<ScreenSaverWakeLock>(
        QDBusConnection::connectToBus(address, QStringLiteral("mavunt-wake-lock ") + address));
}

} // namespace mavunt::state
