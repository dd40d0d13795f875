/*
 * Implements the serial device over a ComPort whose own thread reports received bytes and a lost
 * line through callbacks. Received bytes go into a mutex-guarded buffer, wake any waitForReadyRead
 * caller through the condition variable, and queue readyRead to the device's thread; readData
 * drains that same buffer, while writes go straight to the port. openLine must succeed before
 * writeData reaches a port, and the factory at the end hands out this device.
 */
#include "serial/serialdevice.h"

#include "serial/comport.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QPointer>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// The bridge's own Windows port layer behind the device interface. Bytes arrive on the port's
// thread into a buffer of this device; readyRead and lineLost are posted to the device's thread.
class WinSerialDevice : public SerialDevice
{
public:
    ~WinSerialDevice() override { closePort(); }

    bool openLine(const QString &portName, int baudRate) override
    {
        closePort();
        {
            // Before the port's thread starts: it may report the line lost at once, and that
            // report must not be overwritten.
            std::lock_guard<std::mutex> lock(bufferMutex);
            buffer.clear();
            portLost = false;
        }
        ComPort::Events events;
        // The queued lambdas check this guarded pointer, so a device destroyed before the queued
        // call runs emits nothing.
        QPointer<WinSerialDevice> self(this);
        // Runs on the port's thread: the append is locked, the notify comes after the lock is
        // released, and readyRead is queued so it fires on the device's thread; one readyRead is
        // queued per chunk, so a later one may find the buffer already drained.
        events.received = [this, self](const char *data, std::size_t size) {
            {
                std::lock_guard<std::mutex> lock(bufferMutex);
                buffer.append(data, static_cast<qsizetype>(size));
            }
            arrived.notify_all();
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self)
                        Q_EMIT self->readyRead();
                },
                Qt::QueuedConnection);
        };
        // The reason is copied into a QString here because the queued call runs after this
        // callback has returned.
        events.lost = [this, self](const std::string &why) {
            const QString text = QString::fromStdString(why);
            {
                std::lock_guard<std::mutex> lock(bufferMutex);
                // Set under the buffer lock so waitForReadyRead's loop sees it and stops waiting.
                portLost = true;
            }
            arrived.notify_all();
            QMetaObject::invokeMethod(
                this,
                [self, text] {
                    if (self)
                        Q_EMIT self->lineLost(text);
                },
                Qt::QueuedConnection);
        };
        std::string error;
        port = ComPort::open(portName.toStdString(), baudRate, std::move(events), &error);
        // On failure port stays null, so writeData returns -1 until a later open succeeds.
        if (!port) {
            setErrorString(QString::fromStdString(error));
            return false;
        }
        // Unbuffered keeps QIODevice from holding its own read buffer, so every read goes through
        // readData and bytes live only in buffer.
        return QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }

    void discardInput() override
    {
        if (port)
            port->discardInput();
        std::lock_guard<std::mutex> lock(bufferMutex);
        buffer.clear();
    }

    void close() override
    {
        QIODevice::close();
        closePort();
    }

    qint64 bytesAvailable() const override
    {
        std::lock_guard<std::mutex> lock(bufferMutex);
        return buffer.size() + QIODevice::bytesAvailable();
    }

    bool waitForReadyRead(int msecs) override
    {
        // A negative timeout waits without limit; with 500 the loop rechecks the remaining time
        // after each wake, spurious ones included, and gives false once it reaches zero.
        const QDeadlineTimer until(msecs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(msecs));
        std::unique_lock<std::mutex> lock(bufferMutex);
        while (buffer.isEmpty() && !portLost) {
            if (until.isForever()) {
                arrived.wait(lock);
            } else {
                const qint64 left = until.remainingTime();
                if (left <= 0)
                    return false;
                arrived.wait_for(lock, std::chrono::milliseconds(left));
            }
        }
        // A lost line wakes the wait too, but gives true only if bytes arrived before the loss.
        return !buffer.isEmpty();
    }

    bool waitForBytesWritten(int) override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        std::lock_guard<std::mutex> lock(bufferMutex);
        // With 10 bytes buffered and maxSize 4, four are copied and six stay; an empty buffer
        // gives 0, not -1.
        const qint64 n = qMin(maxSize, static_cast<qint64>(buffer.size()));
        memcpy(data, buffer.constData(), static_cast<size_t>(n));
        buffer.remove(0, n);
        return n;
    }

    qint64 writeData(const char *data, qint64 maxSize) override
    {
        if (!port)
            return -1;
        port->write(data, static_cast<std::size_t>(maxSize));
        // The full length is reported written whatever the port does with it.
        return maxSize;
    }

private:
    // Ends the port's thread before anything it calls into goes.
    void closePort() { port.reset(); }

    std::unique_ptr<ComPort> port;
    // Mutable so the const bytesAvailable can lock it.
    mutable std::mutex bufferMutex;
    std::condition_variable arrived;
    QByteArray buffer;
    bool portLost = false;
};

} // namespace

std::unique_ptr<SerialDevice> createSerialDevice()
{
    return std::make_unique<WinSerialDevice>();
}

QStringList systemSerialPortNames()
{
    QStringList names;
    for (const std::string &name : listComPorts())
        names.append(QString::fromStdString(name));
    return names;
}
