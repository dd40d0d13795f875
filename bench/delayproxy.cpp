// A TCP relay that holds every chunk the server sends for a fixed time before passing it on to
// the client: a database link with added delay, for kernels without the netem queueing
// discipline. Each round trip of the client's gains the delay once, as with netem on the
// server's side of the link. Chunks keep their order; the client's bytes go through at once.
//
//   delayproxy LISTEN_ADDRESS:PORT TARGET_ADDRESS:PORT DELAY_MS [TRIP_LOG]
//
// With TRIP_LOG it appends a line "trip" each time a client sends after it has received
// something since it last sent (its first bytes included): the round trips the client waited
// for, however many statements each carried.
//
// bench/run-all.sh runs it inside the database server's network namespace only. It prints
// "listening" once it accepts connections, and runs until it is terminated.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace {

bool parseEndpoint(const QString &text, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    if (colon <= 0 || !ok || number == 0 || number > 65535 || !address.setAddress(text.left(colon)))
        return false;
    port = quint16(number);
    return true;
}

// One client connection and its connection to the server.
class Link : public QObject
{
public:
    Link(QTcpSocket *client, const QHostAddress &target, quint16 port, int delayMs, QFile *tripLog)
        : client(client), delayMs(delayMs), tripLog(tripLog)
    {
        client->setParent(this);
        server.setParent(this);
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        clock.start();
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, &Link::release);
        connect(&server, &QTcpSocket::connected, this, [this] {
            server.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // What the client sent while the server was still being reached goes now.
            forwardFromClient();
            connect(this->client, &QTcpSocket::readyRead, this, &Link::forwardFromClient);
        });
        connect(&server, &QTcpSocket::readyRead, this, &Link::holdFromServer);
        connect(&server, &QTcpSocket::disconnected, this, &Link::serverGone);
        connect(&server, &QTcpSocket::errorOccurred, this, &Link::serverGone);
        connect(client, &QTcpSocket::disconnected, this, &Link::close);
        server.connectToHost(target, port);
    }

private:
    struct Held
    {
        qint64 dueMs;
        QByteArray bytes;
    };

    void forwardFromClient()
    {
        const QByteArray bytes = client->readAll();
        if (bytes.isEmpty())
            return;
        if (tripLog && answeredSinceLastSend) {
            tripLog->write("trip\n");
            tripLog->flush();
        }
        answeredSinceLastSend = false;
        server.write(bytes);
    }

    void holdFromServer()
    {
        held.enqueue({clock.elapsed() + delayMs, server.readAll()});
        if (!timer.isActive())
            schedule();
    }

    void schedule()
    {
        if (!held.isEmpty())
            timer.start(int(std::max<qint64>(0, held.head().dueMs - clock.elapsed())));
        else if (serverClosed)
            close();
    }

    void release()
    {
        while (!held.isEmpty() && held.head().dueMs <= clock.elapsed()) {
            client->write(held.dequeue().bytes);
            answeredSinceLastSend = true;
        }
        schedule();
    }

    // The server's last bytes still reach the client, after their delay.
    void serverGone()
    {
        serverClosed = true;
        if (!timer.isActive())
            schedule();
    }

    void close()
    {
        // Disconnecting one socket can signal the other's end straight back into here.
        if (closing)
            return;
        closing = true;
        timer.stop();
        client->disconnectFromHost();
        server.disconnectFromHost();
        deleteLater();
    }

    QTcpSocket *client;
    QTcpSocket server;
    int delayMs;
    QFile *tripLog;
    bool answeredSinceLastSend = true;
    QElapsedTimer clock;
    QTimer timer;
    QQueue<Held> held;
    bool serverClosed = false;
    bool closing = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QHostAddress listenAddress, targetAddress;
    quint16 listenPort = 0, targetPort = 0;
    bool delayOk = false;
    const int delayMs = arguments.value(3).toInt(&delayOk);
    if ((arguments.size() != 4 && arguments.size() != 5) ||
        !parseEndpoint(arguments[1], listenAddress, listenPort) ||
        !parseEndpoint(arguments[2], targetAddress, targetPort) || !delayOk || delayMs < 0) {
        std::fprintf(stderr, "usage: delayproxy LISTEN_ADDRESS:PORT TARGET_ADDRESS:PORT DELAY_MS "
                             "[TRIP_LOG]\n"
                             "  relays TCP connections, holding what the target sends back for "
                             "DELAY_MS milliseconds; with TRIP_LOG, logs each round trip\n");
        return 2;
    }

    QFile tripLog(arguments.value(4));
    if (arguments.size() == 5 && !tripLog.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "delayproxy: cannot write %s\n", qPrintable(arguments[4]));
        return 1;
    }

    QTcpServer listener;
    if (!listener.listen(listenAddress, listenPort)) {
        std::fprintf(stderr, "delayproxy: cannot listen on %s: %s\n", qPrintable(arguments[1]),
                     qPrintable(listener.errorString()));
        return 1;
    }
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        while (QTcpSocket *client = listener.nextPendingConnection())
            new Link(client, targetAddress, targetPort, delayMs,
                     tripLog.isOpen() ? &tripLog : nullptr);
    });
    std::printf("listening on %s, relaying to %s with %d ms added to each reply\n",
                qPrintable(arguments[1]), qPrintable(arguments[2]), delayMs);
    std::fflush(stdout);
    return app.exec();
}
