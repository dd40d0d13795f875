#pragma once

#include "line/linelink.h"

class SerialComThread;

// The serial port as the core's line: the serial link does the work, this only speaks the line's
// interface for it.
class SerialLine : public LineLink
{
    Q_OBJECT

public:
    static constexpr int kBaudRate = 9600;

    explicit SerialLine(QObject *parent = nullptr);

    // (Re)opens the line on this port at 9600 baud, 8N1; the outcome arrives as stateChanged.
    void open(const QString &portName);

    QString description() const override { return portName; }
    bool isOpen() const override;
    void sendPacket(const QByteArray &packet) override;

    SerialComThread *link() const { return serialThread; }

private:
    SerialComThread *serialThread = nullptr;
    QString portName;
};
