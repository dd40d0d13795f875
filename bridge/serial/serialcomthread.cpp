#include "serial/serialcomthread.h"

#include "serial/seriallog.h"

SerialComThread::SerialComThread(QObject *parent) : QThread(parent)
{
    reopenTimer.setInterval(kDefaultReopenInterval);
    connect(&reopenTimer, &QTimer::timeout, this, &SerialComThread::tryReopen);
}

SerialComThread::~SerialComThread()
{
    // The idle loop must end before the thread object goes, or QThread aborts the process.
    quit();
    wait();
    delete port;
}

void SerialComThread::run()
{
    exec();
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

    port = new QSerialPort;
    port->setPortName(openedName);
    if (!port->open(QIODevice::ReadWrite))
        return false;
    port->setBaudRate(openedBaudRate);
    port->setParity(QSerialPort::NoParity);
    port->setDataBits(QSerialPort::Data8);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setStopBits(QSerialPort::OneStop);
    connect(port, &QSerialPort::readyRead, this, &SerialComThread::onReadyRead);
    // Queued: the port reports the error from inside its own read notification, which must not
    // see its port closed under it. A line that hung up reports again on every pass of the event
    // loop until it is closed; the handler takes the first report and ignores the rest.
    connect(
        port, &QSerialPort::errorOccurred, this,
        [this, which = QPointer<QSerialPort>(port)](QSerialPort::SerialPortError error) {
            onPortError(which, error);
        },
        Qt::QueuedConnection);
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

void SerialComThread::onPortError(const QPointer<QSerialPort> &which,
                                  QSerialPort::SerialPortError error)
{
    if (!which || which != port || !port->isOpen())
        return;
    // A hung-up line makes read() return end-of-file or EIO at once, every time: the port reports
    // ReadError or ResourceError and its notifier fires again straight away. Left open, that is
    // a busy loop for as long as the cable is out. A read or write error on a line that is still
    // there costs no more than one reopen.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
        error != QSerialPort::WriteError) {
        if (error != QSerialPort::NoError)
            qCWarning(lcSerial).noquote() << openedName << "reports:" << port->errorString();
        return;
    }
    // The system's error text is often stale here (a hung-up line reads as end-of-file, which
    // sets no error number), so the kind of error goes first.
    qCWarning(lcSerial).noquote() << "lost the line on" << openedName << "(" << error << ":"
                                  << port->errorString() << "); trying to open it again every"
                                  << reopenTimer.intervalAsDuration().count() << "ms";
    lastErrorText = QStringLiteral("the line went away (%1)").arg(port->errorString());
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
