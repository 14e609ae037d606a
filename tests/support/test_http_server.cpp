/*
 * Answers HTTP requests with what was set for their path, then ends the connection or holds it
 * open. Socket signals drive it: arriving bytes go to read(), which gathers the request head,
 * writes the answer's head and body and leaves a Stream for the socket; bytesWritten then calls
 * pump(), which adds filler as the client takes it. Buffers and streams are kept by socket until
 * it disconnects, and a socket with a stream reads no second request.
 */
#include "test_http_server.h"

#include <QTcpSocket>

#include <algorithm>

namespace mavunt::testing {

namespace {
// What the server keeps queued on one socket at most while it generates a body.
constexpr qint64 kQueued = 256 * 1024;
} // namespace

struct TestHttpServer::Stream {
    QString path;
    qint64 left = 0;    // filler bytes still to send
    qint64 budget = -1; // body bytes the server may still send before it holds; -1: no limit
};

TestHttpServer::TestHttpServer(const QHostAddress& address) : m_address(address) {
    // Port 0 lets the system choose a free port, which url() reads back.
    m_server.listen(address, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_buffers.remove(socket);
                delete m_streams.take(socket);
                socket->deleteLater();
            });
        }
    });
}

TestHttpServer::~TestHttpServer() {
    // The sockets go with the server, after this object's tables: they must not call back.
    for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
        socket->disconnect(this);
    // The disconnected handlers that free streams are cut off by now, so the remaining ones are
    // freed here.
    qDeleteAll(m_streams);
}

QUrl TestHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://%1:%2%3")
                    .arg(m_address.toString())
                    .arg(m_server.serverPort())
                    .arg(path));
}

void TestHttpServer::serve(const QString& path, Answer answer) {
    m_answers.insert(path, std::move(answer));
}

void TestHttpServer::read(QTcpSocket* socket) {
    if (m_streams.contains(socket))
        return;
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // The second word of the request line, copied out before the buffer it comes from is removed.
    const QByteArray target = buffer.left(buffer.indexOf("\r\n")).split(' ').value(1);
    m_buffers.remove(socket);
    const QString path = QString::fromLatin1(
        target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
    ++m_requests[path];
    const auto found = m_answers.constFind(path);
    const Answer answer =
        found == m_answers.cend() ? Answer{404, {}, "no such path", 0, true, -1} : *found;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n" + answer.headers +
                      "Connection: close\r\n";
    // Counts the whole body even when holdAfter stops it earlier, so the client goes on waiting
    // for the rest.
    if (answer.declareLength)
        head +=
            "Content-Length: " + QByteArray::number(answer.body.size() + answer.filler) + "\r\n";
    socket->write(head + "\r\n");

    auto* stream = new Stream{path, answer.filler, answer.holdAfter};
    m_streams.insert(socket, stream);
    QByteArray body = answer.body;
    // With a 10-byte body, 100 filler bytes and holdAfter 30, the body leaves a budget of 20;
    // pump() sends 20 filler bytes and then holds with 80 left.
    if (stream->budget >= 0) {
        body.truncate(std::min<qint64>(body.size(), stream->budget));
        stream->budget -= body.size();
    }
    socket->write(body);
    m_sent[path] += body.size();
    pump(socket);
}

void TestHttpServer::pump(QTcpSocket* socket) {
    Stream* stream = m_streams.value(socket);
    if (!stream)
        return;
    // Stops at kQueued waiting bytes; the next bytesWritten resumes it, so a slow client never
    // makes the server queue the whole filler.
    while (stream->left > 0 && stream->budget != 0 && socket->bytesToWrite() < kQueued) {
        qint64 n = std::min<qint64>(stream->left, 64 * 1024);
        if (stream->budget > 0)
            n = std::min(n, stream->budget);
        socket->write(QByteArray(n, 'x'));
        stream->left -= n;
        if (stream->budget > 0)
            stream->budget -= n;
        m_sent[stream->path] += n;
    }
    // A held body keeps the connection open; a finished one ends it.
    if (stream->budget != 0 && stream->left == 0 && socket->bytesToWrite() == 0)
        socket->disconnectFromHost();
}

} // namespace mavunt::testing
