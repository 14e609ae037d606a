/*
 * Lets a later start pass its link to the program already running on the same data folder, over a
 * local socket whose path both sides work out alike. claimDataFolder tries the hand-over first and
 * takes the folder's lock only when nobody took the link; a listening instance then receives later
 * links. Each connection carries one line ended by a newline: onConnection checks the peer, the
 * number of connections and the length, and onLine turns the line into signals. The listener's
 * closing of the connection tells the sender that the line was read.
 */
#include "app/deep_link_source.h"

#include "core/app_paths.h"
#include "core/data_folder_lock.h"
#include "core/error_code.h"
#include "core/logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mavunt::app {

namespace {

constexpr QLatin1StringView kArea{"[DeepLink]"};

// The user at the other end of a connected local socket.
std::optional<uid_t> peerUid(qintptr descriptor) {
    // The kernel supplies these credentials, so they do not depend on anything the peer sends. A
    // closed socket has descriptor -1 and gives no uid.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 ||
        ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

// A uid that could not be read counts as another user.
bool isThisUser(const std::optional<uid_t>& uid) {
    return uid && *uid == ::geteuid();
}

// A folder that only this user can enter: a real folder (not a link), owned by this user, with
// no rights for anybody else.
core::Status checkOwnFolder(const QString& dir) {
    struct stat info {};
    // lstat looks at a symbolic link itself instead of its target, so a link fails the folder test
    // below. errno is saved first because building the message may change it.
    if (::lstat(QFile::encodeName(dir).constData(), &info) != 0) {
        const int error = errno;
        return core::Status::failure(core::errc::kFailedPrecondition,
                                     dir + QStringLiteral(": ") +
                                         QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!S_ISDIR(info.st_mode))
        return core::Status::failure(core::errc::kPermissionDenied,
                                     dir + QStringLiteral(" is not a folder"));
    if (info.st_uid != ::geteuid())
        return core::Status::failure(
            core::errc::kPermissionDenied,
            QStringLiteral("%1 belongs to uid %2").arg(dir).arg(info.st_uid));
    // The mask 077 covers the rights of group and others: 0700 leaves 0 and passes, while 0755
    // leaves 055 and is refused with "mode 755" in the message.
    if ((info.st_mode & 077) != 0)
        return core::Status::failure(core::errc::kPermissionDenied,
                                     QStringLiteral("%1 is open to other users (mode %2)")
                                         .arg(dir, QString::number(info.st_mode & 07777, 8)));
    return {};
}

} // namespace

QVariantMap linkParams(const QString& rawLink) {
    return QVariantMap{{QString::fromLatin1(kRawLinkKey), rawLink}};
}

SingleInstance::SingleInstance(QString startLink, QObject* parent)
    : DeepLinkSource(parent), m_startLink(std::move(startLink)) {
    // Must be set before listen(), because the access rights are applied when the socket is
    // created.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

core::Result<QString> SingleInstance::socketDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const core::Status usable = checkOwnFolder(runtime);
        if (usable)
            return runtime;
        core::logger.warning(kArea + QStringLiteral(" Not using $XDG_RUNTIME_DIR: ") +
                             usable.error().message);
    }
    const QString own = QDir::tempPath() + QStringLiteral("/mavunt-%1").arg(::geteuid());
    // A folder left by an earlier run is expected, so EEXIST is no error here. It says nothing
    // about the owner or the mode, though, which is why checkOwnFolder must follow in both cases.
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return core::Error::make(core::errc::kFailedPrecondition,
                                 own + QStringLiteral(": ") +
                                     QString::fromLocal8Bit(std::strerror(error)));
    }
    if (const core::Status usable = checkOwnFolder(own); !usable)
        return usable.error();
    return own;
}

core::Result<QString> SingleInstance::serverName() {
    const core::Result<QString> dir = socketDirectory();
    if (!dir)
        return dir.error();
    // The canonical path makes two spellings of one folder, for instance through a symbolic link,
    // give the same name. Sixteen hex digits keep the path short, as Unix limits a socket path to
    // about a hundred bytes.
    const QByteArray folder =
        QCryptographicHash::hash(QDir(core::AppPaths::dataDir()).canonicalPath().toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return *dir + QStringLiteral("/mavunt-") + QString::fromLatin1(folder);
}

bool SingleInstance::isAcceptedLink(const QString& link) {
    return link.startsWith(QLatin1String("mavunt:")) || link.startsWith(QLatin1String("file://"));
}

std::optional<QString> SingleInstance::linkFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (isAcceptedLink(arguments[i]))
            return arguments[i];
    }
    return std::nullopt;
}

// Works without an event loop by blocking. Each of the three waits may last timeoutMs, so the
// default of 2000 can hold the caller for about 6 seconds.
core::Result<bool> SingleInstance::forwardToRunning(const QString& link, int timeoutMs) {
    const core::Result<QString> name = serverName();
    if (!name)
        return name.error();
    QLocalSocket socket;
    socket.connectToServer(*name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The link may carry a sign-in code: only a program of this very user gets it.
    if (const std::optional<uid_t> peer = peerUid(socket.socketDescriptor()); !isThisUser(peer)) {
        socket.abort();
        return core::Error::make(
            core::errc::kPermissionDenied,
            peer
                ? QStringLiteral("the program listening on %1 runs as uid %2").arg(*name).arg(*peer)
                : QStringLiteral("the user listening on %1 cannot be read").arg(*name));
    }
    // An empty link still sends the newline, which the listener takes as a bare request to come to
    // the front.
    socket.write(link.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running program closes the connection once it has read the line.
    socket.waitForDisconnected(timeoutMs);
    // Once the bytes are written the link counts as delivered, even if the close did not come in
    // time; false would make claimDataFolder go on and perhaps send it again.
    return true;
}

core::Status SingleInstance::listen() {
    const core::Result<QString> name = serverName();
    if (!name)
        return name.error();
    if (m_server.listen(*name))
        return {};
    // Something is in the way: a program of this user that answers, a socket left by a crash, or
    // a listener that is not this user's (never ours to keep).
    {
        // The probe sends no line, so a running program drops it without an activation. Its peer
        // is read before abort(), which gives up the descriptor.
        QLocalSocket probe;
        probe.connectToServer(*name);
        if (probe.waitForConnected(200)) {
            const std::optional<uid_t> peer = peerUid(probe.socketDescriptor());
            probe.abort();
            if (isThisUser(peer))
                return core::Status::failure(core::errc::kAlreadyExists,
                                             QStringLiteral("another instance is running"));
            core::logger.warning(kArea +
                                 QStringLiteral(" Removing a socket another user listens on"));
        }
    }
    // On Unix a leftover socket file makes listen() fail even when no process is behind it, so it
    // has to go before the second attempt.
    QLocalServer::removeServer(*name);
    if (m_server.listen(*name))
        return {};
    return core::Status::failure(core::errc::kUnavailable, m_server.errorString());
}

QCoro::Task<core::Result<QVariantMap>> SingleInstance::latestReferringParams() {
    co_return m_startLink.isEmpty() ? QVariantMap() : linkParams(m_startLink);
}

// A closed connection is counted until its deferred deletion has run.
int SingleInstance::openConnections() const {
    // Accepted connections are this object's children; waiting ones are the server's.
    return int(findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size());
}

void SingleInstance::onConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isThisUser(peerUid(socket->socketDescriptor()))) {
            core::logger.warning(kArea + QStringLiteral(" Refused a connection of another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Tested before this socket becomes a child: with 7 open it is taken as the eighth, with 8
        // open it is closed. The warning appears once until a connection is accepted again.
        if (openConnections() >= kMaxConnections) {
            if (!m_capLogged)
                core::logger.warning(kArea + QStringLiteral(" Too many connections at once; "
                                                            "closing the ones over the limit"));
            m_capLogged = true;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_capLogged = false;
        // Makes openConnections() count this socket from here on.
        socket->setParent(this);

        // Runs from acceptance and is not restarted by partial data, so a slow sender cannot
        // stretch it. As the socket's child it goes away with it.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            core::logger.info(kArea + QStringLiteral(" Dropped a connection that sent no link"));
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(kLineTimeoutMs);

        // A line may arrive in pieces over several readyRead signals, so the buffer is shared by
        // those calls and freed with the connection.
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, deadline, received] {
            if (!deadline->isActive())
                return; // the line is in, or the connection is being dropped
            // Never more than one line of the longest length and its newline.
            *received += socket->read(kMaxLinkBytes + 1 - received->size());
            // At most 8193 bytes are gathered: 8192 without a newline still wait, a newline as
            // byte 8193 completes the longest link, and any other byte there refuses it.
            const qsizetype end = received->indexOf('\n');
            if (end < 0 && received->size() <= kMaxLinkBytes)
                return;
            // The stopped timer also marks the connection as settled, so later readyRead signals
            // return at once.
            deadline->stop();
            if (end < 0) {
                // Cut short, the line would be another link than the one sent.
                emit streamError(QStringLiteral("a forwarded link is too long"));
                socket->abort();
                socket->deleteLater();
                return;
            }
            onLine(socket, received->left(end));
        });
    }
}

// Closes the connection before emitting, so the waiting sender is released before the receivers do
// their work. The activation precedes the checks, so an empty or refused line still asks for the
// window.
void SingleInstance::onLine(QLocalSocket* socket, const QByteArray& line) {
    const QString link = QString::fromUtf8(line).trimmed();
    socket->disconnectFromServer();
    emit activationRequested();
    if (link.isEmpty())
        return;
    if (!isAcceptedLink(link)) {
        core::logger.warning(kArea + QStringLiteral(" Refused a forwarded argument"));
        return;
    }
    core::logger.info(kArea + QStringLiteral(" Link from a second start"));
    emit linkReceived(linkParams(link));
}

StartClaim claimDataFolder(const QString& link) {
    // Handed over; or not, and then whether a program may be listening (a failure is a doubt
    // about who listens, logged: this start goes on without handing over).
    enum class HandOver { done, noListener, doubt };
    // The outer test separates a failure from an answer, and the dereferenced value tells whether
    // a listener took the link.
    const auto handOver = [&link] {
        const core::Result<bool> forwarded = app::SingleInstance::forwardToRunning(link);
        if (!forwarded) {
            core::logger.warning(QStringLiteral("[DeepLink] The link is not handed over"),
                                 forwarded.error().toString());
            return HandOver::doubt;
        }
        if (!*forwarded)
            return HandOver::noListener;
        core::logger.info(QStringLiteral("[DeepLink] Handed over to the running program"));
        return HandOver::done;
    };
    if (handOver() == HandOver::done)
        return {nullptr, 0};
    // The lock, not the socket, decides who may use the folder, so both noListener and doubt lead
    // here.
    core::Result<std::unique_ptr<core::DataFolderLock>> folder =
        core::DataFolderLock::acquire(core::AppPaths::dataDir());
    if (!folder) {
        // The running program may be between taking the folder and listening.
        if (folder.error().code == core::errc::kAlreadyExists) {
            // Five attempts 200 ms apart give the other start about a second, plus the time spent
            // connecting, to begin listening. Only noListener is worth repeating, so a doubt ends
            // the loop and the start exits with 1.
            for (int attempt = 0; attempt < 5; ++attempt) {
                QThread::msleep(200);
                const HandOver again = handOver();
                if (again == HandOver::done)
                    return {nullptr, 0};
                if (again == HandOver::doubt)
                    break;
            }
        }
        core::logger.error(QStringLiteral("[STARTUP] Mavunt is not started: ") +
                           folder.error().message);
        return {nullptr, 1};
    }
    // The lock has a single owner and moves to the caller, who must keep it while using the
    // folder.
    return {std::move(*folder), std::nullopt};
}

} // namespace mavunt::app
