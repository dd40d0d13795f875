/*
 * Opens the line the runner talks over, and answers the runner's questions about a wait that
 * returned nothing. A serial line is set to 9600 baud 8N1 with earlier input dropped. A TCP line
 * is either connected to the bridge or accepted from it, and both kinds pass through ready. Each
 * opener returns null and writes the reason through error on failure, so error must point to a
 * string. clearWaitError and waitOnlyTimedOut bracket each blocking read: the first goes before
 * waitForReadyRead, the second after it returns false.
 */
#include "linedevice.h"

#include "line/lineaddress.h"
#include "serial/serialdevice.h"

#ifndef Q_OS_WIN
#include <QSerialPort>
#endif
#include <QTcpServer>
#include <QTcpSocket>

namespace linecheck {

namespace {

// Requests are small and each one waits for its reply: none should wait for an acknowledgement.
std::unique_ptr<QIODevice> ready(std::unique_ptr<QTcpSocket> socket)
{
    // LowDelayOption sets TCP_NODELAY, so a short request leaves at once instead of being held to
    // join later writes.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket;
}

} // namespace

#ifdef Q_OS_WIN
// Windows has no QtSerialPort here: the bridge's own port layer, which waits for data as the
// runner's blocking calls expect.
std::unique_ptr<QIODevice> openSerialLine(const QString &portName, QString *error)
{
    std::unique_ptr<SerialDevice> port = createSerialDevice();
    if (!port->openLine(portName, 9600)) {
        *error = QStringLiteral("cannot open %1: %2").arg(portName, port->errorString());
        return nullptr;
    }
    // Drops bytes left on the port from before the run, as the QSerialPort branch does with clear.
    port->discardInput();
    return port;
}
#else
std::unique_ptr<QIODevice> openSerialLine(const QString &portName, QString *error)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(portName);
    if (!port->open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot open %1: %2").arg(portName, port->errorString());
        return nullptr;
    }
    // The settings are applied after the port is open; QSerialPort accepts changes on an open
    // port.
    port->setBaudRate(QSerialPort::Baud9600);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    // What waited on the line before this run is no reply to it.
    port->clear(QSerialPort::Input);
    return port;
}
#endif

std::unique_ptr<QIODevice> connectLine(const HostAndPort &bridge, int timeoutMs, QString *error)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(bridge.host, static_cast<quint16>(bridge.port));
    // waitForConnected blocks with no event loop, so the reply timeout also caps the connect.
    if (!socket->waitForConnected(timeoutMs)) {
        *error = QStringLiteral("cannot connect to %1: %2")
                     .arg(hostAndPortText(bridge), socket->errorString());
        return nullptr;
    }
    return ready(std::move(socket));
}

std::unique_ptr<QIODevice> listenLine(const HostAndPort &address, int timeoutMs, QString *error)
{
    QTcpServer server;
    if (!server.listen(listeningAddress(address.host), static_cast<quint16>(address.port))) {
        *error = QStringLiteral("cannot listen on %1: %2")
                     .arg(hostAndPortText(address), server.errorString());
        return nullptr;
    }
    // The whole wait for the bridge is one timeoutMs, however often the bridge retries in that
    // time.
    if (!server.waitForNewConnection(timeoutMs)) {
        *error = QStringLiteral("the bridge did not connect to %1 within %2 ms (it waits up to "
                                "10 s between attempts: a longer --timeout may help)")
                     .arg(hostAndPortText(address))
                     .arg(timeoutMs);
        return nullptr;
    }
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    // The server goes when this returns; the connection it took stays.
    socket->setParent(nullptr);
    return ready(std::move(socket));
}

void clearWaitError(QIODevice &line)
{
#ifdef Q_OS_WIN
    Q_UNUSED(line);
#else
    // qobject_cast yields null for a TCP socket, so only a serial port has its error cleared.
    if (auto *port = qobject_cast<QSerialPort *>(&line))
        port->clearError();
#endif
}

bool waitOnlyTimedOut(QIODevice &line)
{
#ifndef Q_OS_WIN
    // For a serial port, no error or a timeout error means the wait only ran out; any other error
    // means the port failed.
    if (auto *port = qobject_cast<QSerialPort *>(&line)) {
        const QSerialPort::SerialPortError error = port->error();
        return error == QSerialPort::NoError || error == QSerialPort::TimeoutError;
    }
#endif
    if (auto *socket = qobject_cast<QAbstractSocket *>(&line))
        return socket->state() == QAbstractSocket::ConnectedState;
    // Any other device, such as the Windows port layer, counts as still usable while it is open.
    return line.isOpen();
}

} // namespace linecheck
