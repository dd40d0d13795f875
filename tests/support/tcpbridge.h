#pragma once

// The real hytekbridge program on a network line (--listen or --connect), headless and without
// discovery, in the network namespace the test runs in (tests/support/in-netns.sh), and the
// test's end of the line: a TCP socket that plays the timing software.

#include "support/hytekbytes.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TcpBridge
{
public:
    // Short pauses between attempts, so that a test waits for a reconnection a fraction of a
    // second rather than up to 10 s.
    static QByteArray shortPauses() { return "[line]\nretry_pause=0.1\nretry_pause_max=0.2\n"; }

    bool start(const QStringList &arguments, const QByteArray &settings = shortPauses())
    {
        const QString ini = dir.filePath(QStringLiteral("hytekbridge.ini"));
        QFile file(ini);
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
            return false;
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HYTEKBRIDGE_CONFIG"), ini);
        process.setProcessEnvironment(env);
        // To a file, not a pipe: a test that does not read the pipe while it floods the bridge
        // with requests would stall the bridge on its log of them.
        process.setStandardErrorFile(dir.filePath(QStringLiteral("bridge.log")));
        process.start(QStringLiteral(HYTEKBRIDGE_PATH),
                      QStringList{QStringLiteral("--headless"), QStringLiteral("--no-discovery")} +
                          arguments);
        return process.waitForStarted(5000);
    }

    // What the bridge has logged so far.
    QString log() const
    {
        QFile file(dir.filePath(QStringLiteral("bridge.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
    int logged(const QString &text) const { return int(log().count(text)); }
    // Waits until the bridge has logged the text `times` times.
    bool waitForLog(const QString &text, int timeoutMs = 10000, int times = 1) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (logged(text) < times && !deadline.hasExpired())
            QTest::qSleep(20);
        return logged(text) >= times;
    }

    ~TcpBridge()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
        }
        // The bridge's own account, for a test that failed.
        if (QTest::currentTestFailed())
            qWarning("hytekbridge said:\n%s", qPrintable(log()));
    }

    QProcess process;

private:
    QTemporaryDir dir;
};

// The timing software's end of a TCP line: a connection the test makes to a listening bridge,
// or one that a connecting bridge makes to the test's server.
class TimingPeer
{
public:
    // Takes the connection the bridge makes to the test's server.
    bool acceptFrom(QTcpServer &server, int timeoutMs = 10000)
    {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(timeoutMs))
            return false;
        socket.reset(server.nextPendingConnection());
        socket->setParent(nullptr);
        received.clear();
        return true;
    }

    // Connects to the bridge, trying again while it is not listening yet; from is the local
    // address to connect from.
    bool connectTo(const QString &host, quint16 port,
                   const QHostAddress &from = QHostAddress(QHostAddress::LocalHost),
                   int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        do {
            socket->abort();
            socket->bind(from);
            socket->connectToHost(host, port);
            if (socket->waitForConnected(1000))
                return true;
            QTest::qWait(50);
        } while (!deadline.hasExpired());
        return false;
    }

    bool write(const QByteArray &bytes)
    {
        if (socket->write(bytes) != bytes.size())
            return false;
        while (socket->bytesToWrite() > 0) {
            if (!socket->waitForBytesWritten(5000))
                return false;
        }
        return true;
    }

    // Everything that arrives until `packets` EOT bytes have come or the time is up.
    QByteArray readPackets(int packets, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (received.count('\x04') < packets && !deadline.hasExpired() &&
               socket->state() == QAbstractSocket::ConnectedState) {
            if (socket->bytesAvailable() == 0)
                socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            received += socket->readAll();
        }
        received += socket->readAll();
        const qsizetype end = nthEot(packets);
        const QByteArray got = end < 0 ? received : received.left(end);
        received.remove(0, got.size());
        return got;
    }

    // The answer to bytes already written with a ping behind them: what came before the ping's
    // reply, or "<no answer>" and what did come.
    QByteArray answer(int timeoutMs = 10000)
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (!got.endsWith(kPingReply) && !deadline.hasExpired()) {
            const QByteArray more = readPackets(1, int(qMax<qint64>(1, deadline.remainingTime())));
            if (more.isEmpty() && socket->state() != QAbstractSocket::ConnectedState)
                break;
            got += more;
        }
        if (!got.endsWith(kPingReply))
            return QByteArrayLiteral("<no answer> ") + got.left(200);
        got.chop(kPingReply.size());
        return got;
    }

    QByteArray exchange(const QByteArray &bytes)
    {
        return write(bytes + kPing) ? answer() : QByteArrayLiteral("<write failed>");
    }

    // Whether the bridge closes the connection within the time.
    // What arrived until then is added to *received.
    bool closedByBridge(int timeoutMs = 10000, QByteArray *received = nullptr)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            const QByteArray bytes = socket->readAll();
            if (received)
                *received += bytes;
        }
        return socket->state() != QAbstractSocket::ConnectedState;
    }

    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();

private:
    qsizetype nthEot(int n) const
    {
        qsizetype at = -1;
        for (int i = 0; i < n; ++i) {
            at = received.indexOf('\x04', at + 1);
            if (at < 0)
                return -1;
        }
        return at + 1;
    }

    QByteArray received;
};
