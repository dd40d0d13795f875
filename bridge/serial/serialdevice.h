#pragma once

#include <QIODevice>
#include <QStringList>

#include <memory>

// One serial port at 8 data bits, no parity, 1 stop bit and no flow control: all the line needs
// of the platform. QtSerialPort serves where it can be had; on Windows a small layer of the
// bridge's own stands in (comport.h).
class SerialDevice : public QIODevice
{
    Q_OBJECT

public:
    using QIODevice::QIODevice;

    // Opens the port for reading and writing at this speed; false with errorString() set.
    virtual bool openLine(const QString &portName, int baudRate) = 0;
    // Drops whatever arrived before now.
    virtual void discardInput() = 0;

    bool isSequential() const override { return true; }

Q_SIGNALS:
    // An open port went away (a USB adapter pulled, the far end of a pseudo-terminal closed).
    // Sent once per opening and queued, so the receiver may close and destroy the device.
    void lineLost(const QString &why);
};

std::unique_ptr<SerialDevice> createSerialDevice();

// The serial ports the system lists, by name ("ttyUSB0", "COM3").
QStringList systemSerialPortNames();
