#include "serial/serialcomthread.h"

#include "serial/seriallog.h"

SerialComThread::SerialComThread(QObject *parent) : QObject(parent)
{
    reopenTimer.setInterval(kDefaultReopenInterval);
    connect(&reopenTimer, &QTimer::timeout, this, &SerialComThread::tryReopen);
}

SerialComThread::~SerialComThread()
{
    delete port;
}

void SerialComThread::setReopenInterval(std::chrono::milliseconds interval)
{
    reopenTimer.setInterval(interval);
}

void SerialComThread::closePort()
{
    if (!port)
        return;
    // The old port may be the sender of the readyRead that led here, so it is closed now (which
    // frees the device for the new port) and destroyed once control is back in the event loop.
    // Disconnected first: closing a line that is gone fails, and that error is no news.
    port->disconnect(this);
    if (port->isOpen())
        port->close();
    port->deleteLater();
    port = nullptr;
}

bool SerialComThread::openDevice()
{
    closePort();

    port = createSerialDevice().release();
    if (!port->openLine(openedName, openedBaudRate))
        return false;
    connect(port, &QIODevice::readyRead, this, &SerialComThread::onReadyRead);
    connect(port, &SerialDevice::lineLost, this,
            [this, which = port](const QString &why) { onLineLost(which, why); });
    return true;
}

void SerialComThread::openPort(const QString &portName, int baudRate)
{
    reopenTimer.stop();
    openedName = portName;
    openedBaudRate = baudRate;
    const bool ok = openDevice();
    lastErrorText = ok ? QString() : port->errorString();
    if (ok)
        qCInfo(lcSerial).noquote() << "opened" << portName << "at" << baudRate << "baud, 8N1";
    else
        qCWarning(lcSerial).noquote() << "cannot open" << portName << ":" << lastErrorText;
    Q_EMIT serial_port_opened(ok);
}

bool SerialComThread::isPortOpen() const
{
    return port && port->isOpen();
}

void SerialComThread::onLineLost(SerialDevice *which, const QString &why)
{
    if (which != port || !port->isOpen())
        return;
    // Left open, a hung-up line is a busy loop for as long as the cable is out: it is closed at
    // once and opened again from the timer.
    qCWarning(lcSerial).noquote() << "lost the line on" << openedName << "(" << why
                                  << "); trying to open it again every"
                                  << reopenTimer.intervalAsDuration().count() << "ms";
    lastErrorText = QStringLiteral("the line went away (%1)").arg(why);
    closePort();
    // A packet cut off by the loss must not be completed by the first bytes of the new line.
    pending = PacketFramer();
    reopenTimer.start();
    Q_EMIT serial_port_opened(false);
}

void SerialComThread::tryReopen()
{
    if (!openDevice()) {
        qCDebug(lcSerial).noquote()
            << "still cannot open" << openedName << ":" << port->errorString();
        closePort();
        return;
    }
    reopenTimer.stop();
    lastErrorText.clear();
    qCInfo(lcSerial).noquote() << "the line is back: opened" << openedName << "again at"
                               << openedBaudRate << "baud, 8N1";
    Q_EMIT serial_port_opened(true);
}

void SerialComThread::onReadyRead()
{
    if (!port)
        return;
    const QByteArray chunk = port->readAll();
    qCDebug(lcSerialTrace) << chunk;
    const QList<QByteArray> packets = pending.feed(chunk);
    for (const QByteArray &packet : packets) {
        // The receiver may reopen the port while handling a packet; the rest of this chunk
        // belonged to the old line and is still handed on in order.
        Q_EMIT new_packet(packet);
    }
}

void SerialComThread::sendPacket(const QByteArray &data)
{
    if (!port || !port->isOpen())
        return;
    port->write(data);
}
