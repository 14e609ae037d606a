#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace mavunt::testing {

// A plain HTTP/1.1 server on a loopback address for downloads that misbehave: each path answers
// as the test set it, with a redirect, a body far larger than the program takes (generated while
// the client reads, never held whole), or a body that stops midway and keeps the connection open.
// Everything runs on the test's event loop.
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        // Extra header lines, each ending in "\r\n" (a redirect's "Location: ...").
        QByteArray headers;
        QByteArray body;
        // Filler bytes sent after body, produced as the client takes them.
        qint64 filler = 0;
        // Whether the answer carries a Content-Length; without one the body ends with the
        // connection.
        bool declareLength = true;
        // Set: after this many body bytes the server sends nothing more and holds the connection.
        qint64 holdAfter = -1;
    };

    // Listens on the address (another loopback address stands in for another host).
    explicit TestHttpServer(
        const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.1")));
    ~TestHttpServer() override;

    bool isListening() const { return m_server.isListening(); }
    QUrl url(const QString& path) const;
    void serve(const QString& path, Answer answer);

    // Requests that reached the path.
    int requests(const QString& path) const { return m_requests.value(path); }
    // Body bytes the server wrote for the path (all connections).
    qint64 bodyBytesSent(const QString& path) const { return m_sent.value(path); }

private:
    struct Stream;
    void read(QTcpSocket* socket);
    void pump(QTcpSocket* socket);

    QTcpServer m_server;
    QHostAddress m_address;
    QHash<QString, Answer> m_answers;
    QHash<QString, int> m_requests;
    QHash<QString, qint64> m_sent;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QHash<QTcpSocket*, Stream*> m_streams;
};

} // namespace mavunt::testing
