#include "statuspage/guardedtcpserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray statusLine(int status)
{
    switch (status) {
    case 400:
        return "400 Bad Request";
    case 408:
        return "408 Request Timeout";
    case 413:
        return "413 Content Too Large";
    case 503:
        break;
    }
    return "503 Service Unavailable";
}

// A socket that is being closed gets this long to send its last answer; a client that reads
// nothing must not keep it.
constexpr int kLingerMs = 2000;

} // namespace

// Watches one connection for the server: counts the bytes of the request under way, times it,
// and notices when the HTTP server gave the socket up. A child of the socket, so that it goes with
// it; the count of open connections goes down when it does.
class ConnectionWatch : public QObject
{
public:
    ConnectionWatch(GuardedTcpServer &server, QTcpSocket *socket)
        : QObject(socket), server(server), socket(socket)
    {
        ++server.open;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, &ConnectionWatch::timedOut);
        // Connected before the HTTP server connects its own, so this sees each read first.
        reading = connect(socket, &QTcpSocket::readyRead, this, &ConnectionWatch::arrived);
        connect(socket, &QTcpSocket::bytesWritten, this, &ConnectionWatch::answered);
        timer.start(server.limits.idleTime);
    }
    ~ConnectionWatch() override { --server.open; }

private:
    void arrived()
    {
        if (closing)
            return;
        // What arrived since the HTTP server last read: it reads all there is each time.
        const qint64 fresh = socket->bytesAvailable() - seen;
        if (requestBytes == 0 && fresh > 0)
            timer.start(server.limits.requestTime);
        requestBytes += qMax<qint64>(0, fresh);
        if (requestBytes > server.limits.maxRequestBytes) {
            // Read away, so that the HTTP server, whose turn comes next, parses none of it.
            socket->readAll();
            server.refuse(socket, 413,
                          QStringLiteral("a request of more than %1 bytes")
                              .arg(server.limits.maxRequestBytes));
            closing = true;
            return;
        }
        // After the HTTP server's turn: whether it still reads this socket. It stops listening
        // to a socket whose request it could not parse, and would leave it open for good.
        QMetaObject::invokeMethod(this, &ConnectionWatch::checkParser, Qt::QueuedConnection);
    }

    void checkParser()
    {
        seen = socket->bytesAvailable();
        if (closing || reading)
            return;
        server.refuse(socket, 400, QStringLiteral("a request that is not HTTP"));
        closing = true;
    }

    void answered()
    {
        if (closing)
            return;
        requestBytes = 0;
        seen = 0;
        timer.start(server.limits.idleTime);
    }

    void timedOut()
    {
        if (closing) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        if (requestBytes > 0) {
            server.refuse(socket, 408,
                          QStringLiteral("a request not complete within %1 ms")
                              .arg(server.limits.requestTime.count()));
        } else {
            socket->disconnectFromHost();
            timer.start(kLingerMs);
        }
        closing = true;
    }

    GuardedTcpServer &server;
    QTcpSocket *socket;
    QTimer timer;
    QMetaObject::Connection reading;
    qint64 requestBytes = 0;
    qint64 seen = 0;
    bool closing = false;

    friend class GuardedTcpServer;
};

GuardedTcpServer::GuardedTcpServer(const ConnectionLimits &limits, QObject *parent)
    : QTcpServer(parent), limits(limits)
{
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The buffer holds one request at most (and a byte more, to tell one that is too large):
    // memory stays bounded whatever a client sends.
    socket->setReadBufferSize(limits.maxRequestBytes + 1);
    if (open >= limits.maxConnections) {
        refuse(socket, 503,
               QStringLiteral("more than %1 connections at once").arg(limits.maxConnections));
        auto *linger = new QTimer(socket);
        connect(linger, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        linger->start(kLingerMs);
        return;
    }
    new ConnectionWatch(*this, socket);
    addPendingConnection(socket);
}

void GuardedTcpServer::refuse(QTcpSocket *socket, int status, const QString &why)
{
    const QByteArray body = statusLine(status) + '\n';
    socket->write("HTTP/1.1 " + statusLine(status) +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
    Q_EMIT connectionRefused(status,
                             why + QStringLiteral(" from ") + socket->peerAddress().toString());
    // The watch's timer, or the linger timer of a refused connection, aborts one that is not
    // closed by then.
    for (QObject *child : socket->children()) {
        if (auto *watch = dynamic_cast<ConnectionWatch *>(child))
            watch->timer.start(kLingerMs);
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}
