#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The line to the timing software, whatever carries it: a serial port, or a TCP connection to a
// serial device server or to the timing computer itself. It cuts what arrives into packets (SOH
// to EOT) and writes finished reply packets; it knows nothing of commands.
class LineLink : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // What the line is, for the log and the window: "/dev/ttyUSB0", "TCP to 10.0.0.20:4001".
    virtual QString description() const = 0;
    virtual bool isOpen() const = 0;
    // Writes one finished packet; dropped when the line is not open.
    virtual void sendPacket(const QByteArray &packet) = 0;

    // Counts the connections the line has carried. A reply is written only while the connection
    // its request came on is still the current one: an answer to a peer that has gone must not
    // reach the next one.
    quint64 connectionNumber() const { return connections; }

Q_SIGNALS:
    void packetReceived(const QByteArray &packet);
    // The line came up or went down; detail says why, in words for the operator.
    void stateChanged(bool open, const QString &detail);

protected:
    void beginConnection() { ++connections; }

private:
    quint64 connections = 0;
};
