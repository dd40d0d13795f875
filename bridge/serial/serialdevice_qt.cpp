#include "serial/serialdevice.h"

#include "serial/seriallog.h"

#include <QPointer>
#include <QSerialPort>
#include <QSerialPortInfo>

namespace {

// QtSerialPort behind the device interface. The device is unbuffered: every byte stays in the
// port's own buffer until it is read.
class QtSerialDevice : public SerialDevice
{
public:
    QtSerialDevice()
    {
        connect(&port, &QSerialPort::readyRead, this, &QIODevice::readyRead);
        // Queued: the port reports the error from inside its own read notification, which must
        // not see its port closed under it. A line that hung up reports again on every pass of
        // the event loop until it is closed; only the first report counts.
        connect(
            &port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onPortError(error); },
            Qt::QueuedConnection);
    }

    bool openLine(const QString &portName, int baudRate) override
    {
        port.setPortName(portName);
        if (!port.open(QIODevice::ReadWrite)) {
            setErrorString(port.errorString());
            return false;
        }
        port.setBaudRate(baudRate);
        port.setParity(QSerialPort::NoParity);
        port.setDataBits(QSerialPort::Data8);
        port.setFlowControl(QSerialPort::NoFlowControl);
        port.setStopBits(QSerialPort::OneStop);
        lost = false;
        return QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }

    void discardInput() override { port.clear(QSerialPort::Input); }

    void close() override
    {
        QIODevice::close();
        port.close();
    }

    qint64 bytesAvailable() const override
    {
        return port.bytesAvailable() + QIODevice::bytesAvailable();
    }
    bool waitForReadyRead(int msecs) override { return port.waitForReadyRead(msecs); }
    bool waitForBytesWritten(int msecs) override { return port.waitForBytesWritten(msecs); }

protected:
    qint64 readData(char *data, qint64 maxSize) override { return port.read(data, maxSize); }
    qint64 writeData(const char *data, qint64 maxSize) override
    {
        return port.write(data, maxSize);
    }

private:
    void onPortError(QSerialPort::SerialPortError error)
    {
        if (lost || !port.isOpen())
            return;
        // A hung-up line makes read() return end-of-file or EIO at once, every time: the port
        // reports ReadError or ResourceError and its notifier fires again straight away. A read
        // or write error on a line that is still there costs no more than one reopen.
        if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
            error != QSerialPort::WriteError) {
            if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError)
                qCWarning(lcSerial).noquote()
                    << port.portName() << "reports:" << port.errorString();
            return;
        }
        lost = true;
        // The system's error text is often stale here (a hung-up line reads as end-of-file,
        // which sets no error number), so the kind of error goes first.
        QString why;
        QDebug(&why).nospace() << error;
        Q_EMIT lineLost(QStringLiteral("%1: %2").arg(why, port.errorString()));
    }

    QSerialPort port;
    bool lost = false;
};

} // namespace

std::unique_ptr<SerialDevice> createSerialDevice()
{
    return std::make_unique<QtSerialDevice>();
}

QStringList systemSerialPortNames()
{
    QStringList names;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        names.append(info.portName());
    return names;
}
