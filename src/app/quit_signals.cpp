/*
 * Carries SIGTERM and SIGINT from the signal handler to the Qt event loop over a socket pair whose
 * two ends are kept in file-level variables. The constructor opens the pair and installs the
 * handler, watch() attaches a notifier to the reading end, and readPipe() turns the queued bytes
 * into received(). The destructor restores the default handling before it closes the pair.
 */
#include "app/quit_signals.h"

#include "core/logger.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mavunt::app {

namespace {

// The handler can reach nothing but a plain integer: the writing end of the pipe, set while a
// QuitSignals lives and -1 otherwise.
volatile std::sig_atomic_t g_writeFd = -1;
int g_readFd = -1;

extern "C" void onQuitSignal(int number) {
    // The write may change errno, and the handler can interrupt code that is about to read it, so
    // the old value is put back at the end.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (g_writeFd >= 0)
        (void)::write(g_writeFd, &byte, 1);
    errno = saved;
}

bool install(int number) {
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(number, &action, nullptr) == 0;
}

void restoreDefault(int number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (g_writeFd >= 0) {
        core::logger.warning(QStringLiteral("[Quit] Quit signals are already watched"));
        return;
    }
    int fds[2];
    // Non-blocking on both ends: a full socket cannot stall the handler, and the loop in
    // readPipe() stops once nothing is left to read.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        core::logger.warning(QStringLiteral("[Quit] Cannot watch quit signals: no pipe"));
        return;
    }
    g_readFd = fds[0];
    g_writeFd = fds[1];
    if (!install(SIGTERM) || !install(SIGINT)) {
        core::logger.warning(QStringLiteral("[Quit] Cannot watch quit signals: no handler"));
        // SIGTERM's handler may already be in place when SIGINT's fails, so both are reset before
        // the descriptors close.
        restoreDefault(SIGTERM);
        restoreDefault(SIGINT);
        ::close(g_readFd);
        ::close(fds[1]);
        g_readFd = -1;
        g_writeFd = -1;
        return;
    }
    m_installed = true;
}

void QuitSignals::watch() {
    if (!m_installed || m_notifier)
        return;
    // The socket is level-triggered: what was written before this is read on the first turn.
    m_notifier = new QSocketNotifier(g_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
}

QuitSignals::~QuitSignals() {
    if (!m_installed)
        return;
    restoreDefault(SIGTERM);
    restoreDefault(SIGINT);
    const int writeFd = g_writeFd;
    // Cleared before the close, so a handler that starts after this finds -1 and writes nothing.
    g_writeFd = -1;
    ::close(writeFd);
    ::close(g_readFd);
    g_readFd = -1;
}

void QuitSignals::readPipe() {
    unsigned char byte = 0;
    // Reads until the socket is empty: SIGINT and then SIGTERM queued before one wake-up give two
    // received() signals in that order.
    while (::read(g_readFd, &byte, 1) == 1) {
        const QString name = byte == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
        emit received(name);
    }
}

} // namespace mavunt::app
