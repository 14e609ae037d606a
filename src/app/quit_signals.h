#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace mavunt::app {

// SIGTERM and SIGINT as a Qt signal on the event loop: the handler only writes the signal's
// number into a pipe whose reading end a socket notifier watches, so nothing but that write runs
// inside the handler. One instance per process; while it lives the two signals no longer end the
// process by themselves. Made first thing in main, before the application exists: a signal that
// comes before watch() waits in the pipe and is delivered once the event loop watches it.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Starts delivering the signals as received(); needs the application object. Once only.
    void watch();

    // False when the pipe or the handlers could not be set up (the default handling stays).
    bool isWatching() const { return m_installed; }

signals:
    // "SIGTERM" or "SIGINT".
    void received(const QString& name);

private:
    void readPipe();

    bool m_installed = false;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace mavunt::app
