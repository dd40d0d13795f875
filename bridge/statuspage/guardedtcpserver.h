#pragma once

#include <QTcpServer>

#include <chrono>

// What one client of the status page may take. Qt's HTTP server reads whatever a client sends and
// keeps every connection it is given, so these limits are kept here, on the sockets it is handed.
struct ConnectionLimits
{
    int maxConnections = 16;
    qint64 maxRequestBytes = 16 * 1024; // request line, headers and body together
    // From a request's first byte to its answer: a client that sends slower than this (a slow
    // loris holding connections open) is given up.
    std::chrono::milliseconds requestTime{10000};
    // A kept-alive connection without a request for this long is closed.
    std::chrono::milliseconds idleTime{60000};
};

// A listening socket for Qt's HTTP server that keeps the limits: a connection beyond the most
// allowed gets "503 Service Unavailable" and is closed; a request larger than allowed gets "413
// Content Too Large", one that takes too long "408 Request Timeout", one the HTTP server could
// not parse "400 Bad Request", and each is then closed.
class GuardedTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit GuardedTcpServer(const ConnectionLimits &limits, QObject *parent = nullptr);

    int openConnections() const { return open; }

Q_SIGNALS:
    // A connection was refused or ended early, with the HTTP status it was given.
    void connectionRefused(int httpStatus, const QString &why);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class ConnectionWatch;
    void refuse(class QTcpSocket *socket, int status, const QString &why);

    ConnectionLimits limits;
    int open = 0;
};
