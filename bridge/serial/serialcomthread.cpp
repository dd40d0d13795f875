#include "serialcomthread.h"

#include "seriallog.h"

#include <QSerialPort>

SerialComThread::SerialComThread(QObject *parent) : QThread(parent) {}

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

void SerialComThread::closePort()
{
    if (!port)
        return;
    // The old port may be the sender of the readyRead that led here, so it is closed now (which
    // frees the device for the new port) and destroyed once control is back in the event loop.
    port->disconnect(this);
    if (port->isOpen())
        port->close();
    port->deleteLater();
    port = nullptr;
}

void SerialComThread::openPort(const QString &portName, int baudRate)
{
    closePort();

    port = new QSerialPort;
    port->setPortName(portName);
    const bool ok = port->open(QIODevice::ReadWrite);
    if (ok) {
        port->setBaudRate(baudRate);
        port->setParity(QSerialPort::NoParity);
        port->setDataBits(QSerialPort::Data8);
        port->setFlowControl(QSerialPort::NoFlowControl);
        port->setStopBits(QSerialPort::OneStop);
        connect(port, &QSerialPort::readyRead, this, &SerialComThread::onReadyRead);
        qCInfo(lcSerial).noquote() << "opened" << portName << "at" << baudRate << "baud, 8N1";
    } else {
        qCWarning(lcSerial).noquote() << "cannot open" << portName << ":" << port->errorString();
    }
    Q_EMIT serial_port_opened(ok);
}

bool SerialComThread::isPortOpen() const
{
    return port && port->isOpen();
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
