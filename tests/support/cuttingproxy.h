#pragma once

// Stands between the bridge and the meet database like a server that stops in the middle of a
// heat: it passes every byte through until the bridge runs a chosen statement for the n-th time,
// then drops the link without passing that run on, and refuses every later connection.
//
// The statement is recognised in the PostgreSQL frontend protocol: the driver (QPSQL) prepares
// a statement once per connection with the simple query "PREPARE <name> AS <text>" and runs it
// with "EXECUTE <name> (<values>)". The proxy notes the name of the statement whose text holds
// the marker and counts its runs. The cut depends only on that count, never on timing.

#include <QByteArray>
#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <memory>

class CuttingProxy : public QThread
{
public:
    CuttingProxy(quint16 serverPort, const QByteArray &marker, int cutAtRun)
        : serverPort(serverPort), marker(marker), cutAtRun(cutAtRun)
    {
    }
    ~CuttingProxy() override
    {
        quit();
        wait();
    }

    // Starts the proxy's thread; the port it listens on, 0 when it could not listen.
    quint16 listen()
    {
        start();
        ready.acquire();
        return listenPort;
    }

    bool hasCut() const { return cut.load(); }

protected:
    void run() override
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            ready.release();
            return;
        }
        listenPort = server.serverPort();
        ready.release();

        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket *client = server.nextPendingConnection())
                attach(server, client);
        });
        exec();
    }

private:
    struct Link
    {
        QByteArray pending;
        bool started = false; // past the startup message, so every message has a type byte
        QByteArray statement; // the name of the prepared statement that holds the marker
    };

    void attach(QTcpServer &server, QTcpSocket *client)
    {
        // Writes before the connection is up are buffered by the socket.
        auto *upstream = new QTcpSocket(client);
        upstream->connectToHost(QHostAddress::LocalHost, serverPort);
        auto link = std::make_shared<Link>();

        QObject::connect(upstream, &QTcpSocket::readyRead, client,
                         [=] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client,
                         [=] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [=] {
            upstream->disconnectFromHost();
            client->deleteLater();
        });
        QObject::connect(client, &QTcpSocket::readyRead, client, [=, &server] {
            link->pending += client->readAll();
            if (!forward(*link, *upstream)) {
                cut = true;
                server.close();
                upstream->abort();
                client->abort();
                client->deleteLater();
            }
        });
    }

    // Passes on every complete message; false when the link is to be cut instead.
    bool forward(Link &link, QTcpSocket &upstream)
    {
        for (;;) {
            if (!link.started) {
                // SSLRequest, GSSENCRequest or the startup message: length, then a code.
                if (link.pending.size() < 8)
                    return true;
                const auto length = qFromBigEndian<quint32>(link.pending.constData());
                const auto code = qFromBigEndian<quint32>(link.pending.constData() + 4);
                if (quint32(link.pending.size()) < length)
                    return true;
                upstream.write(link.pending.left(length));
                link.pending.remove(0, length);
                link.started = code != 80877103 && code != 80877104;
                continue;
            }
            if (link.pending.size() < 5)
                return true;
            const qsizetype size = 1 + qFromBigEndian<quint32>(link.pending.constData() + 1);
            if (link.pending.size() < size)
                return true;
            const QByteArray message = link.pending.left(size);
            link.pending.remove(0, size);
            if (message.at(0) == 'Q') {
                const QByteArray text = message.mid(5, size - 6); // without the closing NUL
                if (text.startsWith("PREPARE ") && text.contains(marker)) {
                    link.statement = text.mid(8, text.indexOf(' ', 8) - 8);
                } else if (!link.statement.isEmpty()) {
                    const QByteArray execute = QByteArray("EXECUTE ") + link.statement;
                    const bool isRun =
                        text == execute || text.startsWith(QByteArray(execute + ' '));
                    if (isRun && ++runs == cutAtRun)
                        return false;
                }
            }
            upstream.write(message);
        }
    }

    const quint16 serverPort;
    const QByteArray marker;
    const int cutAtRun;
    QSemaphore ready;
    quint16 listenPort = 0;
    int runs = 0;
    std::atomic<bool> cut{false};
};
