#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QVariantMap>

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

// One running program per user and data folder. The first start listens on a local socket that
// only this user can reach; a later start hands its link to it over that socket and exits. The
// first start's own link is its latest referring parameters.
class SingleInstance : public DeepLinkSource {
    Q_OBJECT
public:
    // A forwarded link longer than this is refused.
    static constexpr int kMaxLinkBytes = 8192;
    static constexpr int kForwardTimeoutMs = 2000;

    explicit SingleInstance(QString startLink, QObject* parent = nullptr);

    // The socket's name: per user, and per data folder so side-by-side runs stay apart.
    static QString serverName();
    // The link among the program's arguments: the first that is a "mavunt:" or "file:" link.
    static std::optional<QString> linkFromArguments(const QStringList& arguments);
    // True for the link forms the program accepts from outside.
    static bool isAcceptedLink(const QString& link);

    // Hands the link (may be empty: "just come to the front") to a running program. True when
    // one took it; false when none runs.
    static bool forwardToRunning(const QString& link, int timeoutMs = kForwardTimeoutMs);

    // Starts listening; a socket file left by a crashed run is removed first. Fails when another
    // program already listens.
    core::Status listen();

    QCoro::Task<core::Result<QVariantMap>> latestReferringParams() override;

signals:
    // A later start asked to be shown.
    void activationRequested();

private:
    void onConnection();

    QString m_startLink;
    QLocalServer m_server;
};

// A link's parameters as the handler reads them.
QVariantMap linkParams(const QString& rawLink);

} // namespace mavunt::app
