#pragma once

// The real hytekbridge program on a line of its own, a pseudo-terminal whose other end the caller
// talks on as FinishLynx would. The tests, the benchmarks and the line-check tool's tests all
// start the bridge through this class.
//
// Every bridge gets folders of its own for settings, data, cache and run time (XDG_*) and a
// settings file that does not exist (HYTEKBRIDGE_CONFIG), so that no test reads or writes the
// user's settings or results journal.

#include "support/ptypair.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

class BridgeLine
{
public:
    using Clock = std::chrono::steady_clock;

    // A network namespace of the bridge's own (unshare -n), so that nothing it sends can leave
    // the machine; or the caller's, for a caller that already runs in one it made
    // (tests/support/in-netns.sh, a host of a script's namespace network).
    enum class Network
    {
        Own,
        Shared
    };

    struct Launch
    {
        Launch() = default;
        Launch(const QString &program, const QStringList &arguments, Network network = Network::Own,
               const QProcessEnvironment &environment = {})
            : program(program), arguments(arguments), network(network), environment(environment)
        {
        }

        QString program; // the hytekbridge program
        // Arguments after "--port PTY"; a later --port wins over that one.
        QStringList arguments;
        Network network = Network::Own;
        // Set on top of the caller's environment and the bridge's own folders.
        QProcessEnvironment environment;
        // The bridge's standard output and error are appended here (a log to read, or one that
        // would only drown a benchmark's figures); empty: its standard error is the caller's.
        QString logFile;
    };

    struct Exchange
    {
        bool answered = false;
        // From the request's last byte written to the reply's EOT read.
        double milliseconds = 0;
        QByteArray reply; // one whole packet, SOH to EOT
    };

    BridgeLine();
    ~BridgeLine();
    BridgeLine(const BridgeLine &) = delete;
    BridgeLine &operator=(const BridgeLine &) = delete;

    // Whether `unshare -n` works here (it needs root).
    static bool canUnshareNetwork();

    bool isValid() const;

    // Starts the bridge and waits until it answers on the line (see waitUntilAnswering).
    bool start(const Launch &launch, int timeoutMs = 30000);
    // Starts the bridge and returns at once: the caller decides how to wait for it. startedAt()
    // is the moment just before the process was created.
    bool launch(const Launch &launch);
    Clock::time_point startedAt() const { return launchedAt; }
    // Asks WHM until the bridge answers; the answers to asks that waited are dropped after.
    bool waitUntilAnswering(int timeoutMs);

    qint64 pid() const { return bridge.processId(); }
    bool isRunning() const { return bridge.state() == QProcess::Running; }
    QProcess &process() { return bridge; }
    // SIGTERM, then SIGKILL if the bridge has not ended within a few seconds.
    void stop();

    // The caller's end of the line. A test may pull the cable (the line closes, as a USB
    // adapter's device node goes away) and plug in a new one, a pseudo-terminal of another name.
    PtyPair &line() { return *pty; }
    void pullCable() { pty.reset(); }
    bool plugInNewCable();

    // Writes all the bytes, in pieces as the pseudo-terminal takes them (a few KiB at a time).
    // Before the bridge has opened its end they wait in the pseudo-terminal.
    bool write(const QByteArray &bytes, int timeoutMs = 10000);
    // Writes the bytes and reads until `replies` packets came back or the time is up.
    QByteArray ask(const QByteArray &bytes, int replies = 1, int timeoutMs = 10000);

    // Sends the bytes with a ping (HFL) after them. The bridge handles the line's packets in
    // order, so everything it answers before the ping's reply is its whole answer to these bytes,
    // also when that is nothing at all (or a WHR), and the ping's reply shows it is still well.
    bool send(const QByteArray &bytes);
    // The answer to what send wrote, without the ping's reply; "<no answer>" when none came in
    // time.
    QByteArray answer(int timeoutMs = 10000);
    QByteArray exchange(const QByteArray &bytes, int timeoutMs = 10000);

    // Drops what has arrived, sends the request (one or more packets) and waits for one reply
    // packet, timing it.
    Exchange timedExchange(const QByteArray &request, int timeoutMs);
    // Waits for one reply packet to bytes already sent; the time is counted from `since`. Bytes
    // after that packet are kept for the next read.
    Exchange awaitReply(Clock::time_point since, int timeoutMs);
    // Reads and drops whatever arrives until the line has been quiet for quietMs.
    void settle(int quietMs);

    // Processor time (user and system) the bridge has used so far, from /proc/PID/stat, so that
    // a test can tell an idle bridge from a busy loop; negative when it is gone.
    std::chrono::milliseconds processorTime() const;
    // A field of /proc/PID/status in kB ("VmHWM", "VmRSS"), or -1.
    qint64 statusKilobytes(const char *field) const;

private:
    // Reads until what came holds `packets` EOT bytes or the time is up, beginning with the
    // bytes an earlier read kept.
    QByteArray readPackets(int packets, int timeoutMs);
    void dropStaleBytes();

    std::unique_ptr<PtyPair> pty;
    QTemporaryDir files;
    QProcess bridge;
    QByteArray kept;
    Clock::time_point launchedAt;
};
