/*
 * Drives a bridge process over a pseudo-terminal, standing in for the serial line. start()
 * launches the program with --port naming the terminal's slave side and appends its output to a
 * log file; exchange() discards stale bytes, writes a request and waits for a reply framed from
 * SOH to EOT, timing from the moment the request is written. settle() waits for the line to go
 * quiet, statusKilobytes() reads a field of the process's /proc status, and stop() ends the
 * process.
 */
#include "bridgeline.h"

#include <QFile>

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr char kSoh = '\x01';
constexpr char kStx = '\x02';
constexpr char kEot = '\x04';

double millisecondsBetween(BridgeLine::Clock::time_point from, BridgeLine::Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

QByteArray requestPacket(const char *code, const QByteArray &body)
{
    // Layout is SOH, code, STX, body, EOT; request "SCM" with an empty body gives 6 bytes.
    return kSoh + QByteArray(code) + kStx + body + kEot;
}

BridgeLine::~BridgeLine()
{
    stop();
}

bool BridgeLine::send(const QByteArray &bytes)
{
    qsizetype written = 0;
    // Partial writes continue from where they stopped; EAGAIN, EINTR or a zero count waits up to
    // 100 ms for room and tries again, while any other error gives false.
    while (written < bytes.size()) {
        const ssize_t n = ::write(pty.masterFd(), bytes.constData() + written,
                                  static_cast<size_t>(bytes.size() - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The pty's buffer is full (a long results table): wait until the bridge reads.
        pollfd pfd{pty.masterFd(), POLLOUT, 0};
        ::poll(&pfd, 1, 100);
    }
    return true;
}

bool BridgeLine::start(const Launch &launch)
{
    if (!pty.isValid())
        return false;
    process.setProcessEnvironment(launch.environment);
    process.setStandardOutputFile(launch.logFile, QIODevice::Append);
    process.setStandardErrorFile(launch.logFile, QIODevice::Append);
    process.setStandardInputFile(QProcess::nullDevice());
    launchedAt = Clock::now();
    process.start(launch.program,
                  QStringList{QStringLiteral("--port"), pty.slaveName()} + launch.arguments);
    return process.waitForStarted(10000);
}

void BridgeLine::dropStaleBytes()
{
    char buf[4096];
    // Throws away whatever the bridge wrote since the last exchange, so the next framed reply
    // found belongs to the request about to be sent.
    while (::read(pty.masterFd(), buf, sizeof buf) > 0) {
    }
    pending.clear();
}

BridgeLine::Exchange BridgeLine::exchange(const QByteArray &request, int timeoutMs)
{
    dropStaleBytes();
    if (!send(request))
        return {};
    return awaitReply(Clock::now(), timeoutMs);
}

BridgeLine::Exchange BridgeLine::awaitReply(Clock::time_point since, int timeoutMs)
{
    Exchange result;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A reply is the first SOH up to the next EOT; bytes before SOH go with it, bytes after
        // EOT stay in pending.
        const qsizetype soh = pending.indexOf(kSoh);
        const qsizetype eot = soh < 0 ? -1 : pending.indexOf(kEot, soh);
        if (eot >= 0) {
            result.answered = true;
            result.milliseconds = millisecondsBetween(since, Clock::now());
            result.reply = pending.mid(soh, eot - soh + 1);
            pending.remove(0, eot + 1);
            return result;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return result;
        pollfd pfd{pty.masterFd(), POLLIN, 0};
        // The extra millisecond keeps poll from ending before the deadline after the remaining
        // time was truncated to whole milliseconds.
        if (::poll(&pfd, 1, static_cast<int>(left.count()) + 1) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
        if (n > 0)
            pending.append(buf, n);
    }
}

void BridgeLine::settle(int quietMs)
{
    pollfd pfd{pty.masterFd(), POLLIN, 0};
    // Loops until quietMs pass with nothing to read, discarding each burst.
    while (::poll(&pfd, 1, quietMs) > 0)
        dropStaleBytes();
    pending.clear();
}

qint64 BridgeLine::statusKilobytes(const char *field) const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void BridgeLine::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // A bridge that ignores the terminate request within 5 seconds is killed.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
