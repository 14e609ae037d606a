#pragma once

#include "core/data_folder_lock.h"
#include "core/result.h"

#include <QCoroTask>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace mavunt::app {

// The keys of one link's parameters.
inline constexpr const char* kRawLinkKey = "+non_branch_link";
inline constexpr const char* kReferringLinkKey = "~referring_link";
inline constexpr const char* kMeetingIdKey = "meeting_id";

// Where links reach the program: the link it was started with, and a stream of later ones.
class DeepLinkSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The parameters of the link that opened the program (empty when none did).
    virtual QCoro::Task<core::Result<QVariantMap>> latestReferringParams() = 0;

signals:
    void linkReceived(const QVariantMap& params);
    void streamError(const QString& error);
};

// One running program per user and data folder. The first start listens on a local socket in
// the user's own runtime folder; a later start hands its link to it over that socket and exits.
// The first start's own link is its latest referring parameters. Both ends check that the other
// runs as the same user; on any doubt the link is not handed over (the caller starts normally).
class SingleInstance : public DeepLinkSource {
    Q_OBJECT
public:
    // A forwarded line (without its newline) longer than this is refused whole.
    static constexpr int kMaxLinkBytes = 8192;
    static constexpr int kForwardTimeoutMs = 2000;
    // A connection that has not sent its line by then is dropped.
    static constexpr int kLineTimeoutMs = 3000;
    // Connections open at once; later ones are closed at once until one ends.
    static constexpr int kMaxConnections = 8;

    explicit SingleInstance(QString startLink, QObject* parent = nullptr);

    // The folder of the socket: $XDG_RUNTIME_DIR when it is this user's and closed to others,
    // else "mavunt-<uid>" in the temporary folder, made 0700 or checked to be so. A folder that
    // fails the check is a failure, with the reason.
    static core::Result<QString> socketDirectory();
    // The socket's path: in the socket folder, named per data folder so side-by-side runs stay
    // apart.
    static core::Result<QString> serverName();
    // The link among the program's arguments: the first that is a "mavunt:" or "file:" link.
    static std::optional<QString> linkFromArguments(const QStringList& arguments);
    // True for the link forms the program accepts from outside.
    static bool isAcceptedLink(const QString& link);

    // Hands the link (may be empty: "just come to the front") to a running program. True when
    // one took it; false when none listens; a failure (with the reason) when the socket folder
    // or the listener is not this user's, so nothing was sent.
    static core::Result<bool> forwardToRunning(const QString& link,
                                               int timeoutMs = kForwardTimeoutMs);

    // Starts listening. Call it holding the data folder's lock: a socket left by a crashed run,
    // or one whose listener is not this user's, is removed first. Fails when another program of
    // this user already listens, or when the socket folder fails its check.
    core::Status listen();
    bool isListening() const { return m_server.isListening(); }
    // Connections accepted and not yet gone.
    int openConnections() const;

    QCoro::Task<core::Result<QVariantMap>> latestReferringParams() override;

signals:
    // A later start asked to be shown.
    void activationRequested();

private:
    void onConnection();
    void onLine(QLocalSocket* socket, const QByteArray& line);

    QString m_startLink;
    QLocalServer m_server;
    bool m_capLogged = false;
};

// What a start may go on with: the data folder's lock, held for the program's life, or the exit
// code when it stops here (0: its link went to the program that runs on the folder; 1: the folder
// is in use and that program took no link). It never opens the folder otherwise.
struct StartClaim {
    std::unique_ptr<core::DataFolderLock> folder;
    std::optional<int> exitCode;
};
StartClaim claimDataFolder(const QString& link);

// A link's parameters as the handler reads them.
QVariantMap linkParams(const QString& rawLink);

} // namespace mavunt::app
