#pragma once

#include <QString>

#include <memory>

namespace mavunt::state {

// Keeps the screen awake while a recording runs. enable() and disable() may be called any number
// of times; only the change between the two reaches the system.
class WakeLock {
public:
    virtual ~WakeLock();
    virtual void enable() = 0;
    virtual void disable() = 0;
};

// The desktop's screen saver on the session bus (org.freedesktop.ScreenSaver Inhibit and
// UnInhibit). Without a session bus or without the service it does nothing but say so in a debug
// line. Destroying it releases what it holds.
std::unique_ptr<WakeLock> makeSystemWakeLock();
// The same on the bus at `address` (a D-Bus address such as "unix:path=...").
std::unique_ptr<WakeLock> makeWakeLockOnBus(const QString& address);

} // namespace mavunt::state
