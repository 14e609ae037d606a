#pragma once

#include "backend_store.h"

#include "core/result.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::backend {

// A request for a path outside the downloads, and its answer.
struct HttpRequest {
    QByteArray method; // GET, HEAD, POST, PUT, PATCH or DELETE; the downloads take GET and HEAD
    QUrl url;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;                       // as long as its Content-Length says
    QHostAddress peer;                     // the client's address, for its rates
};
struct HttpResponse {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    // Sent as the Location header when set (a redirect).
    QByteArray location;
};
// Answers the requests it serves; none leaves the request to the next route.
using HttpRoute = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
// Gives a route's answer, now or later; only the first call counts.
using HttpRespond = std::function<void(HttpResponse)>;
// A route whose answer takes time (it asks another server first): true when it took the request
// and will call `respond`; false leaves the request to the next route.
using HttpLaterRoute = std::function<bool(const HttpRequest&, const HttpRespond& respond)>;

// Opens the object a download link names (bucket, path, the link's token) for a client (its
// address): the object; ResourceExhausted (429) when the reader has read too much, or NotFound
// or another refusal (both 404).
using LinkOpener = std::function<core::Result<StoredObject>(
    const QString& bucket, const QString& path, const QString& token, const QHostAddress& peer)>;

// Serves object bytes over HTTP on loopback for download URLs. The token in the URL is the only
// credential, as with a hosted store's download links; the opener decides, at each request,
// whether it still opens the object. Supports GET and HEAD with a single range.
class DownloadServer : public QObject {
    Q_OBJECT
public:
    DownloadServer(LinkOpener open, std::function<QString(const QString&)> blobPath,
                   QObject* parent = nullptr);

    // At most this many connections are open at once (the longest idle goes for a new one), and
    // a connection idle this long is closed.
    static constexpr int kDefaultMaxConnections = 256;
    static constexpr int kDefaultIdleTimeoutMs = 30000;
    static constexpr int kAcceptRetryMs = 100;
    // A request body longer than this is refused whole.
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;
    void setLimits(int maxConnections, int idleTimeoutMs) {
        m_maxConnections = maxConnections;
        m_idleTimeoutMs = idleTimeoutMs;
    }
    int connectionCount() const;

    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    // Serves more than the downloads (e.g. "/ota/..."); routes are tried in order before the 404.
    void addRoute(HttpRoute route);
    void addLaterRoute(HttpLaterRoute route) { m_routes->append(std::move(route)); }

private:
    class Connection;
    void accept();

    LinkOpener m_open;
    std::function<QString(const QString&)> m_blobPath;
    QTcpServer m_server;
    std::shared_ptr<QList<HttpLaterRoute>> m_routes = std::make_shared<QList<HttpLaterRoute>>();
    QList<QPointer<Connection>> m_connections;
    int m_maxConnections = kDefaultMaxConnections;
    int m_idleTimeoutMs = kDefaultIdleTimeoutMs;
};

} // namespace mavunt::backend
