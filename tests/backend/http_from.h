#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpSocket>
#include <QtTest>

// One HTTP/1.1 request to the backend's HTTP port on loopback, sent from a loopback address of
// the test's choosing ("127.0.0.2", ...), so that a test can be several visitors at once. Waits
// with the event loop turning: the backend may run in the test's own process.
namespace mavunt::testing {

struct HttpFromAnswer {
    int status = 0;
    QByteArray body;
    QByteArray location;
};

inline HttpFromAnswer httpFrom(const QString& source, quint16 port, const QByteArray& method,
                               const QByteArray& target, const QByteArray& body = {},
                               const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
    HttpFromAnswer answer;
    QTcpSocket socket;
    if (!socket.bind(QHostAddress(source)))
        return answer;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
        return answer;
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                         "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
                         "\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    socket.write(request + "\r\n" + body);
    QByteArray received;
    (void)QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    received += socket.readAll();
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    const QList<QByteArray> lines = received.left(end).split('\n');
    answer.status = lines.value(0).split(' ').value(1).toInt();
    for (const QByteArray& line : lines) {
        if (line.toLower().startsWith("location:"))
            answer.location = line.mid(9).trimmed();
    }
    answer.body = received.mid(end + 4);
    return answer;
}

inline QByteArray formOf(const QList<QPair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

} // namespace mavunt::testing
