#pragma once

// The real hytekbridge program on a pseudo-terminal that the benchmark drives itself, timing each
// request from the moment its last byte is on the line to the arrival of the reply's EOT. A pty
// does not pace bytes at the configured baud rate, so what is measured is the bridge's
// processing time (and the database's), not the serial line's.

#include "ptypair.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

class BridgeLine
{
public:
    using Clock = std::chrono::steady_clock;

    struct Launch
    {
        QString program;
        // Arguments after "--port PTY".
        QStringList arguments;
        QProcessEnvironment environment;
        // The bridge's standard output and error go here: its log would only drown the figures.
        QString logFile;
    };

    struct Exchange
    {
        bool answered = false;
        // From the request's last byte written to the reply's EOT read.
        double milliseconds = 0;
        QByteArray reply; // one whole packet, SOH to EOT
    };

    BridgeLine() = default;
    ~BridgeLine();
    BridgeLine(const BridgeLine &) = delete;
    BridgeLine &operator=(const BridgeLine &) = delete;

    bool isValid() const { return pty.isValid(); }

    // Writes bytes to the line without waiting for anything; they stay in the pty's buffer until
    // the bridge reads them, even before it has opened its end.
    bool send(const QByteArray &bytes);

    // Starts the program with --port on the pty. Returns at once: the caller decides how to wait
    // for the bridge to be ready. startedAt() is the moment just before the process was created.
    bool start(const Launch &launch);
    Clock::time_point startedAt() const { return launchedAt; }
    qint64 pid() const { return process.processId(); }
    bool isRunning() const { return process.state() == QProcess::Running; }

    // Sends a request (one or more packets) and waits for one reply packet.
    Exchange exchange(const QByteArray &request, int timeoutMs);
    // Waits for one reply packet to bytes already sent; the time is counted from `since`.
    Exchange awaitReply(Clock::time_point since, int timeoutMs);

    // Reads and drops whatever arrives until the line has been quiet for quietMs: replies to
    // requests that were asked again while the bridge was starting.
    void settle(int quietMs);

    // A field of /proc/PID/status in kB ("VmHWM", "VmRSS"), or -1.
    qint64 statusKilobytes(const char *field) const;

    // SIGTERM, then SIGKILL if the bridge has not ended within a few seconds.
    void stop();

private:
    void dropStaleBytes();

    PtyPair pty;
    QProcess process;
    QByteArray pending;
    Clock::time_point launchedAt;
};

// A request packet as FinishLynx frames it: SOH, code, STX, body, EOT. The body is Latin-1.
QByteArray requestPacket(const char *code, const QByteArray &body);
