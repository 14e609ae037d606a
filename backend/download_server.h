#pragma once

#include "backend_store.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::backend {

// A request for a path outside the downloads, and its answer.
struct HttpRequest {
    QByteArray method; // GET or HEAD
    QUrl url;
    QHash<QByteArray, QByteArray> headers; // names in lower case
};
struct HttpResponse {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
};
// Answers the requests it serves; none leaves the request to the next route.
using HttpRoute = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

// Serves object bytes over HTTP on loopback for download URLs. The token in the URL is the only
// credential, as with a hosted store's download links. Supports GET and HEAD with a single range.
class DownloadServer : public QObject {
    Q_OBJECT
public:
    DownloadServer(BackendStore* store, std::function<QString(const QString&)> blobPath,
                   QObject* parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    // Serves more than the downloads (e.g. "/ota/..."); routes are tried in order before the 404.
    void addRoute(HttpRoute route) { m_routes->append(std::move(route)); }

private:
    void accept();

    BackendStore* m_store;
    std::function<QString(const QString&)> m_blobPath;
    QTcpServer m_server;
    std::shared_ptr<QList<HttpRoute>> m_routes = std::make_shared<QList<HttpRoute>>();
};

} // namespace mavunt::backend
