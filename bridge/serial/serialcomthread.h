#pragma once

#include "line/packetframer.h"
#include "serial/serialdevice.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

// The serial line to the timing software. The port is created by openPort on the caller's (GUI)
// thread and lives there, so readyRead, the framing, new_packet and everything the receiver does
// with a packet happen on that thread, one packet after the other.
//
// A line that goes away while open (a USB adapter pulled, a network serial device dropped, the
// other end of a pseudo-terminal closed) is closed at once and reported with
// serial_port_opened(false); the link then tries to open the same port name again every
// reopenInterval until it succeeds, and reports serial_port_opened(true), so the timing official
// only has to plug the cable back in. A port that cannot be opened when chosen is not retried:
// that is a wrong choice, which the operator corrects in the port list.
class SerialComThread : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultReopenInterval{2000};

    explicit SerialComThread(QObject *parent = nullptr);
    ~SerialComThread() override;

    // (Re)opens the line at baudRate, 8N1, no flow control. The result arrives as
    // serial_port_opened, exactly once per call. Ends the retries for a line that went away.
    void openPort(const QString &portName, int baudRate);

    // Writes one finished packet; dropped when no port is open.
    void sendPacket(const QByteArray &data);

    bool isPortOpen() const;
    // Whether a line that went away is being retried.
    bool isReopening() const { return reopenTimer.isActive(); }

    void setReopenInterval(std::chrono::milliseconds interval);

    // Why the line is not open, in the system's words; empty while it is.
    QString lastError() const { return lastErrorText; }

Q_SIGNALS:
    // Once per openPort; besides, false when an open line goes away and true when it is back.
    void serial_port_opened(bool ok);
    void new_packet(QByteArray ba);

public Q_SLOTS:
    void onReadyRead();

private:
    bool openDevice();
    void closePort();
    void onLineLost(SerialDevice *which, const QString &why);
    void tryReopen();

    SerialDevice *port = nullptr;
    PacketFramer pending;
    QString openedName;
    int openedBaudRate = 9600;
    QTimer reopenTimer;
    QString lastErrorText;
};
