/*
 * Adapts a SerialComThread to the LineLink interface: the thread's packets are passed on as
 * packetReceived, and its port-opened report becomes stateChanged, with beginConnection run first
 * when the port opened.
 */
#include "serial/serialline.h"

#include "serial/serialcomthread.h"

SerialLine::SerialLine(QObject *parent) : LineLink(parent)
{
    serialThread = new SerialComThread(this);
    connect(serialThread, &SerialComThread::new_packet, this, &LineLink::packetReceived);
    connect(serialThread, &SerialComThread::serial_port_opened, this, [this](bool ok) {
        if (ok)
            beginConnection();
        Q_EMIT stateChanged(ok, ok ? QStringLiteral("open") : serialThread->lastError());
    });
}

void SerialLine::open(const QString &name)
{
    portName = name;
    serialThread->openPort(name, kBaudRate);
}

bool SerialLine::isOpen() const
{
    return serialThread->isPortOpen();
}

void SerialLine::sendPacket(const QByteArray &packet)
{
    serialThread->sendPacket(packet);
}
