#pragma once

// Stands between the bridge and the meet database like a server that stops in the middle of a
// heat: it passes every message through until the bridge runs a chosen statement for the n-th
// time, then passes nothing more, lets the server answer what it did receive, and drops the link;
// every later connection is refused.
//
// The statement is recognised in the PostgreSQL frontend protocol: the bridge's client prepares a
// statement (Parse, with its name and text) on its first use on a connection and runs it with
// Bind (naming the statement), Describe, Execute, then a Sync. The proxy notes each statement's
// text and counts the Binds of those whose text holds the marker. The cut depends only on that
// count, never on timing: the server has answered every Sync it was given before the bridge sees
// the link go, so what it stored is stored once the bridge has noticed.

#include <QByteArray>
#include <QHash>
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
            while (QTcpSocket *client = server.nextPendingConnection()) {
                if (cut)
                    client->abort();
                else
                    attach(server, client);
            }
        });
        exec();
    }

private:
    struct Link
    {
        QByteArray fromClient;
        QByteArray fromServer;
        bool started = false;      // past the startup message, so every message has a type byte
        int singleByteAnswers = 0; // the server answers an SSL or GSS request with one byte
        int syncsForwarded = 0;
        int readyReceived = 0; // ReadyForQuery: one after start-up, then one per Sync
        bool cutting = false;
        QHash<QByteArray, QByteArray> statements; // name (empty: unnamed) -> text
    };

    void attach(QTcpServer &server, QTcpSocket *client)
    {
        // Writes before the connection is up are buffered by the socket.
        auto *upstream = new QTcpSocket(client);
        upstream->connectToHost(QHostAddress::LocalHost, serverPort);
        auto link = std::make_shared<Link>();
        const auto drop = [=, &server] {
            cut = true;
            server.close();
            upstream->abort();
            client->abort();
            client->deleteLater();
        };
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [=] {
            const QByteArray bytes = upstream->readAll();
            client->write(bytes);
            link->fromServer += bytes;
            countReady(*link);
            // Everything the server was given is answered: now the link goes.
            if (link->cutting && link->readyReceived == link->syncsForwarded + 1) {
                client->flush();
                drop();
            }
        });
        QObject::connect(upstream, &QTcpSocket::disconnected, client,
                         [=] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [=] {
            upstream->disconnectFromHost();
            client->deleteLater();
        });
        QObject::connect(client, &QTcpSocket::readyRead, client, [=] {
            if (link->cutting) {
                client->readAll();
                return;
            }
            link->fromClient += client->readAll();
            if (!forward(*link, *upstream)) {
                link->cutting = true;
                if (link->readyReceived == link->syncsForwarded + 1)
                    drop();
            }
        });
    }

    static void countReady(Link &link)
    {
        for (;;) {
            if (link.singleByteAnswers > 0 && !link.fromServer.isEmpty()) {
                link.fromServer.remove(0, 1);
                --link.singleByteAnswers;
                continue;
            }
            if (link.fromServer.size() < 5)
                return;
            const qsizetype size = 1 + qFromBigEndian<quint32>(link.fromServer.constData() + 1);
            if (link.fromServer.size() < size)
                return;
            if (link.fromServer.at(0) == 'Z')
                ++link.readyReceived;
            link.fromServer.remove(0, size);
        }
    }

    // Passes on every complete message; false when the link is to be cut instead.
    bool forward(Link &link, QTcpSocket &upstream)
    {
        for (;;) {
            if (!link.started) {
                // SSLRequest, GSSENCRequest or the startup message: length, then a code.
                if (link.fromClient.size() < 8)
                    return true;
                const auto length = qFromBigEndian<quint32>(link.fromClient.constData());
                const auto code = qFromBigEndian<quint32>(link.fromClient.constData() + 4);
                if (quint32(link.fromClient.size()) < length)
                    return true;
                upstream.write(link.fromClient.left(length));
                link.fromClient.remove(0, length);
                const bool encryptionRequest = code == 80877103 || code == 80877104;
                link.started = !encryptionRequest;
                link.singleByteAnswers += encryptionRequest ? 1 : 0;
                continue;
            }
            if (link.fromClient.size() < 5)
                return true;
            const qsizetype size = 1 + qFromBigEndian<quint32>(link.fromClient.constData() + 1);
            if (link.fromClient.size() < size)
                return true;
            const QByteArray message = link.fromClient.left(size);
            link.fromClient.remove(0, size);
            if (message.at(0) == 'P') {
                // Parse: the statement's name, then its text, each ended by a NUL.
                const qsizetype nameEnd = message.indexOf('\0', 5);
                const QByteArray name = message.mid(5, nameEnd - 5);
                link.statements[name] =
                    message.mid(nameEnd + 1, message.indexOf('\0', nameEnd + 1) - nameEnd - 1);
            } else if (message.at(0) == 'B') {
                // Bind: the portal's name, then the statement's: one run of that statement.
                const qsizetype portalEnd = message.indexOf('\0', 5);
                const QByteArray name = message.mid(
                    portalEnd + 1, message.indexOf('\0', portalEnd + 1) - portalEnd - 1);
                if (link.statements.value(name).contains(marker) && ++runs == cutAtRun)
                    return false;
            }
            if (message.at(0) == 'S')
                ++link.syncsForwarded;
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
