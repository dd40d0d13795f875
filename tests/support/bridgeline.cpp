/*
 * Runs the bridge program as a child process and talks to it over a pseudo-terminal pair, writing
 * and reading on the master end. `launch` passes the slave's name as `--port`, along with folders
 * of the test's own, and `waitUntilAnswering` then asks who is there until the bridge answers.
 * Bytes read past what one call needs are held in `kept`, and the next read returns them first. In
 * this way `readPackets`, `answer` and `awaitReply` share one stream, while `settle`,
 * `dropStaleBytes` and `plugInNewCable` throw it away. `processorTime` and `statusKilobytes` read
 * the running process's CPU time and memory from /proc.
 */
#include "support/bridgeline.h"

#include "protocol/packetreader.h"
#include "support/hytekbytes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace {

// `readPackets` counts this byte in `kept` to decide how many packets it already holds.
constexpr char kEot = '\x04';
// How long a line must stay quiet after the first answer at start-up: the asks that waited are
// answered in one burst once the bridge reads them.
constexpr int kStartQuietMs = 200;
// Each ask waits this long for an answer before the next ask is written.
constexpr int kAskEveryMs = 200;

double millisecondsBetween(BridgeLine::Clock::time_point from, BridgeLine::Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

// A new pseudo-terminal pair is opened at construction, before any launch.
BridgeLine::BridgeLine() : pty(std::make_unique<PtyPair>()) {}

BridgeLine::~BridgeLine()
{
    stop();
}

// Runs `unshare -n true` and reports true only if it exits normally with code 0 within 5 s. Tests
// that need `Network::Own` can check this first.
bool BridgeLine::canUnshareNetwork()
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
    return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

bool BridgeLine::isValid() const
{
    return pty && pty->isValid() && files.isValid();
}

// If the launch fails, the wait is skipped.
bool BridgeLine::start(const Launch &launch, int timeoutMs)
{
    return this->launch(launch) && waitUntilAnswering(timeoutMs);
}

// The bridge gets an offscreen platform, a config path inside the test's files, and four XDG
// folders created there with owner-only permissions. Entries from `launch.environment` are
// inserted last, so they override any of these. Standard input is the null device. Output goes to
// the log file when one is given; otherwise standard error is forwarded to this process.
bool BridgeLine::launch(const Launch &launch)
{
    if (!isValid())
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HYTEKBRIDGE_CONFIG"),
                       files.filePath(QStringLiteral("hytekbridge.ini")));
    const std::pair<const char *, QString> folders[] = {
        {"XDG_CONFIG_HOME", QStringLiteral("config")},
        {"XDG_DATA_HOME", QStringLiteral("data")},
        {"XDG_CACHE_HOME", QStringLiteral("cache")},
        {"XDG_RUNTIME_DIR", QStringLiteral("runtime")},
    };
    for (const auto &[variable, name] : folders) {
        const QString path = files.filePath(name);
        // Qt refuses a run-time folder that others may enter.
        if (!QDir().mkpath(path) ||
            !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        environment.insert(QLatin1String(variable), path);
    }
    const QStringList keys = launch.environment.keys();
    for (const QString &key : keys)
        environment.insert(key, launch.environment.value(key));
    bridge.setProcessEnvironment(environment);
    bridge.setStandardInputFile(QProcess::nullDevice());
    if (launch.logFile.isEmpty()) {
        bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        bridge.setStandardOutputFile(launch.logFile, QIODevice::Append);
        bridge.setStandardErrorFile(launch.logFile, QIODevice::Append);
    }

    // The slave's name comes first, and the caller's arguments follow it. With `Network::Own` the
    // program runs under `unshare -n` in a network namespace of its own. `launchedAt` is taken
    // just before the start.
    const QStringList arguments =
        QStringList{QStringLiteral("--port"), pty->slaveName()} + launch.arguments;
    launchedAt = Clock::now();
    if (launch.network == Network::Own)
        bridge.start(QStringLiteral("unshare"),
                     QStringList{QStringLiteral("-n"), launch.program} + arguments);
    else
        bridge.start(launch.program, arguments);
    return bridge.waitForStarted(10000);
}

// Writes `kWhoAreYou` and waits up to `kAskEveryMs` for one packet, repeating until `kWhoIAm`
// arrives, the deadline passes or the process stops. A failed write also ends the wait with false.
// On success, `settle` drains the burst of answers to the earlier asks, so later reads do not take
// them for replies.
bool BridgeLine::waitUntilAnswering(int timeoutMs)
{
    // Asks that come before the bridge has opened its end of the line wait there; they are
    // answered all at once when it reads them, or dropped when it discards what waited.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && isRunning()) {
        if (!write(kWhoAreYou))
            return false;
        if (readPackets(1, kAskEveryMs).contains(kWhoIAm)) {
            settle(kStartQuietMs);
            return true;
        }
    }
    return false;
}

// The process gets 10 s to end after terminate, then is killed and given 5 s more.
void BridgeLine::stop()
{
    if (bridge.state() == QProcess::NotRunning)
        return;
    bridge.terminate();
    if (!bridge.waitForFinished(10000)) {
        bridge.kill();
        bridge.waitForFinished(5000);
    }
}

// Replaces the pair, which closes the old one, and clears `kept`, since those bytes came over the
// old pair.
bool BridgeLine::plugInNewCable()
{
    kept.clear();
    pty = std::make_unique<PtyPair>();
    return pty->isValid();
}

// Handles partial writes. When a write reports `EAGAIN` or `EINTR`, or writes nothing, the loop
// runs pending events, polls 5 ms for room and tries again until the deadline. Any other error
// fails at once.
bool BridgeLine::write(const QByteArray &bytes, int timeoutMs)
{
    qsizetype written = 0;
    QDeadlineTimer deadline(timeoutMs);
    while (written < bytes.size()) {
        const ssize_t n = ::write(pty->masterFd(), bytes.constData() + written,
                                  static_cast<size_t>(bytes.size() - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || deadline.hasExpired())
            return false;
        // The pseudo-terminal's buffer is full (a long results table): wait until the bridge
        // reads. Events keep running, for a serial port or proxy in this process.
        QCoreApplication::processEvents();
        pollfd pfd{pty->masterFd(), POLLOUT, 0};
        ::poll(&pfd, 1, 5);
    }
    return true;
}

// Returns `kept` first and reads only the packets still missing. If `kept` holds three packets and
// one is asked for, all three are returned and nothing is read.
QByteArray BridgeLine::readPackets(int packets, int timeoutMs)
{
    QByteArray got = std::exchange(kept, {});
    const int missing = packets - int(got.count(kEot));
    if (missing > 0)
        got += pty->readPackets(missing, timeoutMs);
    return got;
}

// On a failed write this returns a marker text instead of a reply, so a comparison against the
// expected bytes fails visibly.
QByteArray BridgeLine::ask(const QByteArray &bytes, int replies, int timeoutMs)
{
    if (!write(bytes))
        return QByteArrayLiteral("<write failed>");
    return readPackets(replies, timeoutMs);
}

// `kPing` follows the request, so `answer` knows where the reply ends.
bool BridgeLine::send(const QByteArray &bytes)
{
    return write(bytes + kPing);
}

// Reads one packet at a time, with at least 1 ms per wait, until the text ends with `kPingReply`.
// That mark is cut off before the text is returned. On timeout the result is "<no answer> " plus
// the first 200 bytes received, for the failure message.
QByteArray BridgeLine::answer(int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (!got.endsWith(kPingReply) && !deadline.hasExpired())
        got += readPackets(1, int(qMax<qint64>(1, deadline.remainingTime())));
    if (!got.endsWith(kPingReply))
        return QByteArrayLiteral("<no answer> ") + got.left(200);
    got.chop(kPingReply.size());
    return got;
}

QByteArray BridgeLine::exchange(const QByteArray &bytes, int timeoutMs)
{
    if (!send(bytes))
        return QByteArrayLiteral("<write failed>");
    return answer(timeoutMs);
}

// Clears `kept` and reads the master until a read returns nothing, so old bytes cannot pass as the
// next reply.
void BridgeLine::dropStaleBytes()
{
    kept.clear();
    char buf[4096];
    while (::read(pty->masterFd(), buf, sizeof buf) > 0) {
    }
}

// Old bytes are dropped first, and the clock starts only once the whole request is written. The
// time then covers just the wait for the reply. A failed write returns a default `Exchange`.
BridgeLine::Exchange BridgeLine::timedExchange(const QByteArray &request, int timeoutMs)
{
    dropStaleBytes();
    if (!write(request))
        return {};
    return awaitReply(Clock::now(), timeoutMs);
}

// Feeds the bytes to a `PacketReader` and takes the first complete packet as the reply, skipping
// items of any other kind that come before it. Items after the reply and any partial packet go
// back into `kept`. On timeout only the partial bytes are kept.
BridgeLine::Exchange BridgeLine::awaitReply(Clock::time_point since, int timeoutMs)
{
    Exchange result;
    hytek::PacketReader reader;
    QByteArray unused;
    QDeadlineTimer deadline(timeoutMs);
    QByteArray chunk = std::exchange(kept, {});
    for (;;) {
        const QList<hytek::PacketReader::Item> items = reader.feed(chunk);
        for (const hytek::PacketReader::Item &item : items) {
            if (result.answered) {
                unused += item.bytes;
            } else if (item.kind == hytek::PacketReader::Item::Packet) {
                result.answered = true;
                result.milliseconds = millisecondsBetween(since, Clock::now());
                result.reply = item.bytes;
            }
        }
        if (result.answered) {
            kept = unused + reader.takePending();
            return result;
        }
        if (deadline.hasExpired()) {
            // What is on its way may still finish a packet for the next wait.
            kept = reader.takePending();
            return result;
        }
        chunk = pty->readPackets(1, int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

// Drains repeatedly until one whole `quietMs` passes with nothing read.
void BridgeLine::settle(int quietMs)
{
    kept.clear();
    while (!pty->drain(quietMs).isEmpty()) {
    }
}

// Splits the stat line after the last ")" plus a blank, so the first field there is field 3. utime
// (field 14) is then index 11, and stime (field 15) is index 12. The tick sum is converted with
// `CLK_TCK`, or 100 if that is not positive: 250 ticks at 100 per second give 2500 ms. Returns -1
// ms when there is no process or the file cannot be read.
std::chrono::milliseconds BridgeLine::processorTime() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
    if (pid() <= 0 || !stat.open(QIODevice::ReadOnly))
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

// Finds the line that begins with the field's name and a colon, and returns the first word after
// it: a line "VmRSS:   1234 kB" gives 1234. Returns -1 when there is no process, the file cannot
// be read, or no line matches.
qint64 BridgeLine::statusKilobytes(const char *field) const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (pid() <= 0 || !status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
