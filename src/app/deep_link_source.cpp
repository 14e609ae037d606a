#include "app/deep_link_source.h"

#include "core/app_paths.h"
#include "core/logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QUrl>

#include <unistd.h>

namespace mavunt::app {

namespace {

constexpr QLatin1StringView kArea{"[DeepLink]"};

} // namespace

QVariantMap linkParams(const QString& rawLink) {
    return QVariantMap{{QString::fromLatin1(kRawLinkKey), rawLink}};
}

SingleInstance::SingleInstance(QString startLink, QObject* parent)
    : DeepLinkSource(parent), m_startLink(std::move(startLink)) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

QString SingleInstance::serverName() {
    const QByteArray folder =
        QCryptographicHash::hash(QDir(core::AppPaths::dataDir()).canonicalPath().toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QStringLiteral("mavunt-%1-%2").arg(::getuid()).arg(QString::fromLatin1(folder));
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

bool SingleInstance::forwardToRunning(const QString& link, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(link.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running program closes the connection once it has read the line.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

core::Status SingleInstance::listen() {
    if (m_server.listen(serverName()))
        return {};
    // Only a socket nobody answers on is stale.
    QLocalSocket probe;
    probe.connectToServer(serverName());
    if (probe.waitForConnected(200)) {
        return core::Status::failure(QStringLiteral("already-exists"),
                                     QStringLiteral("another instance is running"));
    }
    QLocalServer::removeServer(serverName());
    if (m_server.listen(serverName()))
        return {};
    return core::Status::failure(QStringLiteral("unavailable"), m_server.errorString());
}

QCoro::Task<core::Result<QVariantMap>> SingleInstance::latestReferringParams() {
    co_return m_startLink.isEmpty() ? QVariantMap() : linkParams(m_startLink);
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
            if (!guard)
                return;
            if (!guard->canReadLine()) {
                if (guard->bytesAvailable() > kMaxLinkBytes) {
                    emit streamError(QStringLiteral("a forwarded link is too long"));
                    guard->abort();
                }
                return;
            }
            const QString link = QString::fromUtf8(guard->readLine(kMaxLinkBytes + 2)).trimmed();
            guard->disconnectFromServer();
            emit activationRequested();
            if (link.isEmpty())
                return;
            if (!isAcceptedLink(link)) {
                core::logger.warning(kArea + QStringLiteral(" Refused a forwarded argument"));
                return;
            }
            core::logger.info(kArea + QStringLiteral(" Link from a second start"));
            emit linkReceived(linkParams(link));
        });
    }
}

} // namespace mavunt::app
