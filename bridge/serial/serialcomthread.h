#pragma once

#include "packetframer.h"

#include <QByteArray>
#include <QThread>

class QSerialPort;

// The serial line to the timing software. It is a thread object for historical reasons, but none
// of the serial work runs on its thread: the port is created by openPort on the caller's (GUI)
// thread, so readyRead, the framing, new_packet and everything the receiver does with a packet
// happen there, one packet after the other. Its own thread only runs an idle event loop.
class SerialComThread : public QThread
{
    Q_OBJECT

public:
    explicit SerialComThread(QObject *parent = nullptr);
    ~SerialComThread() override;

    // (Re)opens the line at baudRate, 8N1, no flow control. The result arrives as
    // serial_port_opened, exactly once per call.
    void openPort(const QString &portName, int baudRate);

    // Writes one finished packet; dropped when no port is open.
    void sendPacket(const QByteArray &data);

    bool isPortOpen() const;

Q_SIGNALS:
    void serial_port_opened(bool ok);
    void new_packet(QByteArray ba);

public Q_SLOTS:
    void onReadyRead();

protected:
    void run() override;

private:
    void closePort();

    QSerialPort *port = nullptr;
    PacketFramer pending;
};
