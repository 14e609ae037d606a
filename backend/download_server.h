#pragma once

#include "backend_store.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>

namespace mavunt::backend {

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

private:
    void accept();

    BackendStore* m_store;
    std::function<QString(const QString&)> m_blobPath;
    QTcpServer m_server;
};

} // namespace mavunt::backend
