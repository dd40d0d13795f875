#pragma once

// A pseudo-terminal pair standing in for the serial cable: the code under test opens the slave
// by name, the test talks on the master.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class PtyPair
{
public:
    PtyPair()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        slavePath = QString::fromLocal8Bit(name);
        // Programs the test starts must not inherit either end: a bridge holding an old line
        // open would keep a "pulled" cable alive.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        // Raw from the start: a byte written before the bridge opens its end must not be echoed
        // back or have its CR turned into LF by the line discipline.
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return master >= 0 && !slavePath.isEmpty(); }
    QString slaveName() const { return slavePath; }
    int masterFd() const { return master; }

    bool write(const QByteArray &bytes)
    {
        return ::write(master, bytes.constData(), static_cast<size_t>(bytes.size())) ==
               bytes.size();
    }

    // Reads whatever arrives until `packets` EOT bytes have been seen or the time is up. The
    // event loop keeps running meanwhile, since a serial port in this process writes from it.
    QByteArray readPackets(int packets, int timeoutMs = 5000)
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (got.count('\x04') < packets && !deadline.hasExpired())
            got += readSome(10);
        return got;
    }

    // Everything that arrives within the window: for showing that nothing more was sent.
    QByteArray drain(int windowMs)
    {
        QByteArray got;
        QDeadlineTimer deadline(windowMs);
        while (!deadline.hasExpired())
            got += readSome(10);
        return got;
    }

private:
    QByteArray readSome(int waitMs)
    {
        QCoreApplication::processEvents();
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, waitMs) <= 0)
            return {};
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        return n > 0 ? QByteArray(buf, n) : QByteArray();
    }

    int master = -1;
    int slave = -1;
    QString slavePath;
};
