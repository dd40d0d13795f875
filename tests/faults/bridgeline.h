#pragma once

// What the fault tests share: a running hytekbridge on a pseudo-terminal of its own, asked as
// FinishLynx asks, and the checks that it is still well: that it runs, and how much processor
// time it has used (from /proc/<pid>/stat), so that a test can tell an idle bridge from a busy
// loop.

#include "bridgeprocess.h"
#include "hytekbytes.h"
#include "privatenetns.h"
#include "ptypair.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <memory>

#include <unistd.h>

namespace faults {

inline const QByteArray kWhoAreYou = request("WHM", {});
inline const QByteArray kWhoIAm = reply("WHR", "Kavelin - Hytek", false);
// What goes behind the bytes under test: a ping, whose reply no other request gets, so that the
// answer to the bytes ends where the ping's reply begins, however the replies are split up.
inline const QByteArray kPing = request("HFL", {});
inline const QByteArray kPingReply = reply("HMM", "Kavelin version 201508121", true);

// Processor time (user and system) that a process has used so far; negative when it is gone.
inline std::chrono::milliseconds processorTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::chrono::milliseconds(-1);
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold blanks; the fields after it are counted from
    // there: state is field 3, utime 14 and stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::chrono::milliseconds(-1);
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds(ticks * 1000 / (perSecond > 0 ? perSecond : 100));
}

// A pseudo-terminal whose test end is not handed down to the programs the test starts: a bridge
// that held a copy of it would keep the line up when the test pulls the cable.
inline std::unique_ptr<PtyPair> makeLine()
{
    auto line = std::make_unique<PtyPair>();
    if (line->isValid())
        ::fcntl(line->masterFd(), F_SETFD, FD_CLOEXEC);
    return line;
}

// One bridge on a line of its own. The line is a pseudo-terminal reached through a stable name
// (a symbolic link, like /dev/serial/by-id/...), so that a test can pull the cable and plug in
// another one under the same name.
class BridgeLine
{
public:
    BridgeLine() : pty(makeLine()) {}

    bool start(const QStringList &arguments, const QProcessEnvironment &environment = {},
               BridgeProcess::Namespace where = BridgeProcess::SharedNamespace)
    {
        return pty->isValid() && process.start(*pty, arguments, where, environment);
    }

    // Writes the bytes and reads until `replies` packets came back or the time is up.
    QByteArray ask(const QByteArray &bytes, int replies = 1, int timeoutMs = 10000)
    {
        if (!pty->write(bytes))
            return QByteArrayLiteral("<write failed>");
        return pty->readPackets(replies, timeoutMs);
    }

    // Sends the bytes with a ping after them. The bridge handles the line's packets in order, so
    // everything it answers before the ping's reply is its whole answer to these bytes, also
    // when that is nothing at all, and the ping's reply shows that it is still well.
    bool send(const QByteArray &bytes) { return writeAll(bytes + kPing); }

    // The answer to what send wrote, without the ping's reply; "<no answer>" when none came in
    // time.
    QByteArray answer(int timeoutMs = 10000)
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (!got.endsWith(kPingReply) && !deadline.hasExpired())
            got += pty->readPackets(1, int(qMax<qint64>(1, deadline.remainingTime())));
        if (!got.endsWith(kPingReply))
            return QByteArrayLiteral("<no answer> ") + got.left(200);
        got.chop(kPingReply.size());
        return got;
    }

    QByteArray exchange(const QByteArray &bytes, int timeoutMs = 10000)
    {
        if (!send(bytes))
            return QByteArrayLiteral("<write failed>");
        return answer(timeoutMs);
    }

    // Large requests go out in pieces: a pseudo-terminal takes only a few KiB at a time.
    bool writeAll(const QByteArray &bytes, int timeoutMs = 10000)
    {
        qsizetype done = 0;
        QDeadlineTimer deadline(timeoutMs);
        while (done < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n = ::write(pty->masterFd(), bytes.constData() + done,
                                      static_cast<size_t>(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                QTest::qWait(5);
        }
        return done == bytes.size();
    }

    bool isRunning() const { return process.process.state() == QProcess::Running; }
    qint64 pid() const { return process.process.processId(); }

    std::unique_ptr<PtyPair> pty;
    BridgeProcess process;
};

} // namespace faults
