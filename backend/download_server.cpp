/*
 * Serves HTTP on the loopback address: stored objects for /v0/ links the opener accepts, and
 * registered routes for other paths. accept() wraps a new socket in a Connection, dropping an idle
 * one when the limit is reached. Incoming bytes drive readRequest(), which cuts one request off
 * the buffer for handle(); that answers at once, leaves the answer to a route, or opens a file
 * that pump() sends as the socket drains. A completed answer goes through finishResponse(), which
 * closes the connection or goes on to the next request. m_file and m_waiting mark an answer in
 * progress and hold later requests back, so answers keep the requests' order.
 */
#include "download_server.h"

#include "core/error_code.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace mavunt::backend {

namespace {

constexpr qint64 kChunk = 256 * 1024;
constexpr qint64 kMaxHeaderBytes = 16 * 1024;

// Connections are ranked by when they were last active, on one clock.
qint64 sinceStart() {
    // Started by the first call and shared by all connections, so their times compare directly.
    // Being an elapsed time, it does not depend on the date or time of day.
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

} // namespace

// One connection: reads a request, answers it, then reads the next (keep-alive). A connection
// that neither sends nor receives for the idle time-out is closed.
class DownloadServer::Connection : public QObject {
public:
    // The socket is the parent, so the two die together: a disconnect schedules the socket's
    // deletion, that deletes this object, and the server's QPointer to it turns null. The closing
    // active() starts the idle timer, so a client that connects and sends nothing is closed as
    // well.
    Connection(QTcpSocket* socket, LinkOpener open, std::function<QString(const QString&)> blobPath,
               std::shared_ptr<const QList<HttpLaterRoute>> routes, int idleTimeoutMs)
        : QObject(socket), m_socket(socket), m_open(std::move(open)),
          m_blobPath(std::move(blobPath)), m_routes(std::move(routes)) {
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { m_socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            active();
            readRequest();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            active();
            pump();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        active();
    }

    // Sending a file counts as busy even while the client reads slowly.
    bool isBusy() const { return m_file != nullptr || m_waiting; }
    qint64 lastActive() const { return m_lastActive; }
    void drop() { m_socket->abort(); }

private:
    void active() {
        m_lastActive = sinceStart();
        m_idle.start();
    }

    // Runs on new bytes and again from finishResponse(). An incomplete request stays in m_buffer,
    // and its head is parsed afresh when more bytes arrive.
    void readRequest() {
        if (m_file || m_waiting)
            return; // still answering; pipelined requests wait
        m_buffer.append(m_socket->readAll());
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // Without the blank line that ends the head, the buffer would go on growing, so past
            // 16 KiB the request is refused and the connection closed.
            if (m_buffer.size() > kMaxHeaderBytes)
                respond(431, "Request Header Fields Too Large", {}, false);
            return;
        }
        const QByteArray head = m_buffer.left(end);
        // Bodies come with their length; a chunked one is not read, so the connection ends.
        const QByteArray length = headerValue(head, "content-length");
        // No Content-Length means no body. A value that is not a number clears lengthOk and gets a
        // 400. These refusals close the connection, because without a usable length the start of
        // the next request cannot be found.
        bool lengthOk = length.isNull();
        const qint64 bodyBytes = length.isNull() ? 0 : length.toLongLong(&lengthOk);
        if (!headerValue(head, "transfer-encoding").isNull())
            return respond(411, "Length Required", {}, false);
        if (!lengthOk || bodyBytes < 0)
            return respond(400, "Bad Request", {}, false);
        if (bodyBytes > kMaxBodyBytes)
            return respond(413, "Content Too Large", {}, false);
        // The 4 is the blank line's "\r\n\r\n". With a head of 100 bytes and a body of 20, the
        // request is complete at 124 bytes; anything beyond belongs to the next one.
        if (m_buffer.size() < end + 4 + bodyBytes)
            return; // the rest of the body is on its way
        const QByteArray body = m_buffer.mid(end + 4, bodyBytes);
        // Must come before handle(): an answer given at once reaches finishResponse(), which takes
        // whatever is left in m_buffer for a further request.
        m_buffer.remove(0, end + 4 + bodyBytes);
        handle(head, body);
    }

    // The value of the first header of that (lower-case) name; null when there is none.
    static QByteArray headerValue(const QByteArray& head, const QByteArray& name) {
        const QList<QByteArray> lines = head.split('\n');
        // Starts at 1 to skip the request line. Splitting at '\n' leaves a '\r' on each line,
        // which trimmed() removes.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0 && lines[i].left(colon).trimmed().toLower() == name)
                return lines[i].mid(colon + 1).trimmed();
        }
        return {};
    }

    void handle(const QByteArray& head, const QByteArray& body) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3)
            return respond(400, "Bad Request", {}, false);
        const QByteArray method = requestLine[0];
        // Set before the first answer that depends on the method, since respond() and
        // respondWith() leave out the body for HEAD.
        m_head = method == "HEAD";
        static const QList<QByteArray> kRouteMethods{"GET", "HEAD",  "POST",
                                                     "PUT", "PATCH", "DELETE"};
        if (!kRouteMethods.contains(method))
            return respond(405, "Method Not Allowed", {}, true);
        QByteArray range;
        QHash<QByteArray, QByteArray> requestHeaders;
        // Decided anew for each request: HTTP/1.0 closes after the answer, later versions stay
        // open unless a "Connection: close" header follows below.
        m_keepAlive = !requestLine[2].startsWith("HTTP/1.0");
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Names are stored in lower case, so a route must look them up that way. Of a repeated
            // header the last value stays.
            requestHeaders.insert(name, value);
            if (name == "range")
                range = value;
            else if (name == "connection" && value.toLower() == "close")
                m_keepAlive = false;
        }

        // /v0/b/<bucket>/o/<escaped path>?alt=media&token=<token>
        const QUrl url(QString::fromLatin1(requestLine[1]));
        // A path outside /v0/ that no route takes falls through to the checks below and ends as
        // 405 or 404.
        if (!url.path().startsWith(QLatin1String("/v0/")) &&
            route(HttpRequest{method, url, requestHeaders, body, m_socket->peerAddress()}))
            return;
        if (method != "GET" && !m_head)
            return respond(405, "Method Not Allowed", {}, true);
        // The path is split while still escaped, so that slashes inside the object's name do not
        // add parts. "/v0/b/media/o/a%2Fb.png" gives six parts, the first one empty, and the last
        // is then decoded to "a/b.png".
        const QStringList parts = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
        if (parts.size() != 6 || parts[1] != QLatin1String("v0") ||
            parts[2] != QLatin1String("b") || parts[4] != QLatin1String("o"))
            return respond(404, "Not Found", {}, true);
        const QString bucket = QUrl::fromPercentEncoding(parts[3].toLatin1());
        const QString path = QUrl::fromPercentEncoding(parts[5].toLatin1());
        const auto object =
            m_open(bucket, path, QUrlQuery(url).queryItemValue(QStringLiteral("token")),
                   m_socket->peerAddress());
        if (!object && object.error().code == core::errc::kResourceExhausted)
            return respond(429, "Too Many Requests", "Retry-After: 2\r\n", true);
        // A refused link is answered as a missing object: nobody without a link that opens it
        // learns that a hidden file is there.
        if (!object)
            return respond(404, "Not Found", {}, true);

        // Opened before any header is written, so a blob that cannot be read can still be answered
        // with a 404.
        auto file = std::make_unique<QFile>(m_blobPath(object->blob));
        if (!file->open(QIODevice::ReadOnly))
            return respond(404, "Not Found", {}, true);
        const qint64 size = file->size();
        qint64 first = 0;
        qint64 last = size - 1;
        int status = 200;
        // A single range is honoured; a list of ranges gets the whole file with status 200. For a
        // file of 1000 bytes, "200-299" sends 100 bytes, "950-" the last 50, "-100" starts at 900,
        // and "0-5000" is cut to end at 999. "1000-" starts past the end and gets a 416 that names
        // the size.
        if (range.startsWith("bytes=") && !range.contains(',')) {
            const QList<QByteArray> bounds = range.mid(6).split('-');
            bool okFirst = false;
            bool okLast = false;
            const qint64 a = bounds.value(0).toLongLong(&okFirst);
            const qint64 b = bounds.value(1).toLongLong(&okLast);
            if (bounds.size() == 2 && okFirst) {
                first = a;
                last = okLast ? std::min(b, size - 1) : size - 1;
            } else if (bounds.size() == 2 && bounds[0].isEmpty() && okLast) {
                first = std::max<qint64>(0, size - b);
            }
            if (first > last || first >= size) {
                return respond(416, "Range Not Satisfiable",
                               "Content-Range: bytes */" + QByteArray::number(size) + "\r\n", true);
            }
            status = 206;
        }
        QByteArray headers = "Content-Type: " +
                             (object->contentType.isEmpty() ? QByteArray("application/octet-stream")
                                                            : object->contentType.toUtf8()) +
                             "\r\nAccept-Ranges: bytes\r\n";
        if (status == 206) {
            headers += "Content-Range: bytes " + QByteArray::number(first) + '-' +
                       QByteArray::number(last) + '/' + QByteArray::number(size) + "\r\n";
        }
        // HEAD announces the length a GET would have but has nothing to send, so pump() finishes
        // at once. An empty file without a range has last = -1, which makes both numbers 0.
        m_remaining = m_head ? 0 : last - first + 1;
        file->seek(first);
        writeHead(status, status == 206 ? "Partial Content" : "OK", headers, last - first + 1);
        m_file = std::move(file);
        pump();
    }

    // True when a route took the request; its answer may come on a later turn.
    bool route(const HttpRequest& request) {
        // Set before the routes are asked, because a route may answer within the call and so clear
        // the flag. Setting it afterwards would leave the connection waiting for an answer already
        // sent.
        m_waiting = true;
        QPointer<Connection> self(this);
        auto answered = std::make_shared<bool>(false);
        // May be called later, after the client has gone, so it holds a QPointer instead of this.
        // The shared flag lets the first answer through and drops any further one, which would
        // otherwise be read as the reply to the next request.
        const HttpRespond respond = [self, answered](HttpResponse answer) {
            if (std::exchange(*answered, true) || !self)
                return;
            self->m_waiting = false;
            self->respondWith(answer);
        };
        // Routes are asked in the order they were added, and the first to return true ends the
        // search.
        for (const HttpLaterRoute& candidate : *m_routes) {
            if (candidate(request, respond))
                return true;
        }
        m_waiting = false;
        return false;
    }

    void writeHead(int status, const QByteArray& reason, const QByteArray& headers, qint64 length) {
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + headers +
                        "Content-Length: " + QByteArray::number(length) + "\r\n" +
                        (m_keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n") +
                        "\r\n");
    }

    // Sends a short text answer with the reason as its body. keepAlive can turn the connection's
    // keep-alive off but not on again. The length counts the reason and its newline even for HEAD,
    // where the body is left out.
    void respond(int status, const QByteArray& reason, const QByteArray& headers, bool keepAlive) {
        m_keepAlive = m_keepAlive && keepAlive;
        const QByteArray body = m_head ? QByteArray() : reason + '\n';
        writeHead(status, reason, headers + "Content-Type: text/plain\r\n", reason.size() + 1);
        m_socket->write(body);
        finishResponse();
    }

    void respondWith(const HttpResponse& answer) {
        QByteArray headers =
            "Content-Type: " + answer.contentType + "\r\nCache-Control: no-store\r\n";
        if (!answer.location.isEmpty())
            headers += "Location: " + answer.location + "\r\n";
        writeHead(answer.status, answer.reason, headers, answer.body.size());
        if (!m_head)
            m_socket->write(answer.body);
        finishResponse();
    }

    // Feeds the file as the socket drains, so a large object never sits in memory.
    void pump() {
        if (!m_file)
            return;
        // The limit is 4 * 256 KiB = 1 MiB waiting in the socket. It is tested before each read,
        // so one more chunk may go on top, and the queue stays below 1.25 MiB however large the
        // file is.
        while (m_remaining > 0 && m_socket->bytesToWrite() < 4 * kChunk) {
            const QByteArray chunk = m_file->read(std::min(kChunk, m_remaining));
            // The file ended early or could not be read. The promised Content-Length can no longer
            // be met and the status has been sent, so breaking the connection is the one way left
            // to show the client that the body is incomplete.
            if (chunk.isEmpty()) {
                m_socket->abort();
                return;
            }
            m_remaining -= chunk.size();
            m_socket->write(chunk);
        }
        if (m_remaining == 0) {
            // Released before finishResponse(), because readRequest() ignores input as long as a
            // file is set.
            m_file.reset();
            finishResponse();
        }
    }

    void finishResponse() {
        if (!m_keepAlive) {
            // Closes after the data already queued in the socket has been written, unlike abort(),
            // which discards it.
            m_socket->disconnectFromHost();
            return;
        }
        // Bytes that arrived during the answer were left unread and may raise no further
        // readyRead, so reading is started here. It is queued so that a run of pipelined requests
        // does not nest one call inside another.
        if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(
                this, [this] { readRequest(); }, Qt::QueuedConnection);
    }

    // Not owned: it is this object's parent.
    QTcpSocket* m_socket;
    QTimer m_idle;
    qint64 m_lastActive = 0;
    LinkOpener m_open;
    std::function<QString(const QString&)> m_blobPath;
    std::shared_ptr<const QList<HttpLaterRoute>> m_routes;
    // Bytes received but not yet handled, beginning at the start of a request.
    QByteArray m_buffer;
    std::unique_ptr<QFile> m_file;
    qint64 m_remaining = 0;
    bool m_keepAlive = true;
    bool m_head = false;
    // A route's answer is still to come.
    bool m_waiting = false;
};

DownloadServer::DownloadServer(LinkOpener open, std::function<QString(const QString&)> blobPath,
                               QObject* parent)
    : QObject(parent), m_open(std::move(open)), m_blobPath(std::move(blobPath)) {
    connect(&m_server, &QTcpServer::newConnection, this, &DownloadServer::accept);
    // Out of file handles or memory, the server stops accepting; it tries again shortly, since
    // such failures pass when connections close.
    connect(&m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        QTimer::singleShot(kAcceptRetryMs, this, [this] { m_server.resumeAccepting(); });
    });
}

void DownloadServer::addRoute(HttpRoute route) {
    // Wraps a route that answers at once in the form of one that may answer later. Moving the
    // response out leaves the optional engaged, so has_value() still tells whether the route took
    // the request. Connections share this list, so those already open see the new route too.
    m_routes->append(
        [route = std::move(route)](const HttpRequest& request, const HttpRespond& respond) {
            auto answer = route(request);
            if (answer)
                respond(std::move(*answer));
            return answer.has_value();
        });
}

bool DownloadServer::listen(quint16 port) {
    // Bound to loopback, so other machines cannot connect directly. Port 0 lets the system choose
    // a free port.
    return m_server.listen(QHostAddress::LocalHost, port);
}

void DownloadServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Connections that have closed leave null pointers behind. They are removed first, so that
        // they do not count towards the limit and the search below can follow each pointer.
        m_connections.removeIf([](const QPointer<Connection>& c) { return c.isNull(); });
        if (m_connections.size() >= m_maxConnections) {
            // Full: the connection idle the longest makes room; when every one is sending, the
            // newcomer is turned away.
            Connection* oldest = nullptr;
            for (const QPointer<Connection>& c : std::as_const(m_connections)) {
                if (!c->isBusy() && (!oldest || c->lastActive() < oldest->lastActive()))
                    oldest = c;
            }
            if (!oldest) {
                socket->abort();
                // No Connection was made for this socket, so nothing else deletes it on
                // disconnect.
                socket->deleteLater();
                continue;
            }
            // Taken off the list by hand, because drop() only schedules the deletion and the
            // pointer would still count for the rest of this loop.
            m_connections.removeOne(oldest);
            oldest->drop();
        }
        m_connections.append(new Connection(socket, m_open, m_blobPath, m_routes, m_idleTimeoutMs));
    }
}

int DownloadServer::connectionCount() const {
    // Closed connections stay in the list as null until the next accept(), so its size may be too
    // high.
    int count = 0;
    for (const QPointer<Connection>& c : m_connections)
        count += c.isNull() ? 0 : 1;
    return count;
}

} // namespace mavunt::backend
