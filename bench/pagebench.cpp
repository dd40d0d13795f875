// The status page under hostile connections, against the real bridge: the descriptors the bridge
// holds while 1,000 idle connections come at its page (and how long a new line connection and a
// ping then take), how long an official's request takes while 40 connections are silent, and how
// many log lines 1,000 refused connections and 1,000 wrong tokens leave. Not a test: it prints
// figures and judges nothing.
//
//   pagebench HYTEKBRIDGE [--idle N] [--silent N] [--refusals N]
//
// Run it through bench/page-run.sh, which gives it a network namespace of its own: the bridge
// listens on the loopback only, and the clients come from 127.0.0.1 to 127.0.0.254, each an
// address of its own to the page.

#include "support/hytekbytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <vector>

namespace {

// The two loopback ports the bridge is started on: 18090 for the status page and 14090 for the
// line.
constexpr quint16 kPagePort = 18090;
constexpr quint16 kLinePort = 14090;
// Written into the bridge's settings file and sent as the bearer token in the one request meant to
// pass.
const QByteArray kToken = "bench-token-5b1f";

int usage()
{
    std::fprintf(stderr, "usage: pagebench HYTEKBRIDGE [--idle N] [--silent N] [--refusals N]\n");
    // Exit code 2 for bad arguments, unlike the 1 returned when the bridge fails.
    return 2;
}

QString clientAddress(int i)
{
    return QStringLiteral("127.0.0.%1").arg(2 + i % 250);
}

bool connectFrom(QTcpSocket &socket, const QString &from, quint16 port)
{
    // Binding before connecting sets the source address, which is the address the page counts
    // connections by.
    if (!socket.bind(QHostAddress(from)))
        return false;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(5000);
}

// The status of one request on a new connection, -1 without an answer within 10 s.
int ask(const QByteArray &request, const QString &from = QStringLiteral("127.0.0.1"))
{
    // Each call opens a connection of its own and sends requests that carry Connection: close.
    QTcpSocket socket;
    if (!connectFrom(socket, from, kPagePort))
        return -1;
    socket.write(request);
    QByteArray bytes;
    QElapsedTimer waited;
    waited.start();
    // Reading stops once the headers are complete or after 10 s. It stops earlier when 100 ms
    // bring nothing and the peer has already closed.
    while (!bytes.contains("\r\n\r\n") && waited.elapsed() < 10000) {
        if (!socket.waitForReadyRead(100) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        bytes += socket.readAll();
    }
    // Takes the three digits after "HTTP/1.1 ", so "HTTP/1.1 503 ..." gives 503. Any other start
    // gives -1.
    return bytes.startsWith("HTTP/1.1 ") ? bytes.mid(9, 3).toInt() : -1;
}

const QByteArray kGet = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

int descriptorsOf(qint64 pid)
{
    // QDir::System is needed because the entries under /proc/PID/fd for sockets and pipes are
    // links to no real file.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

int logLines(const QString &path, const QByteArray &containing)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Counts occurrences in the whole file, and -1 means the file could not be read. Because every
    // log line starts with its category, each occurrence of a category prefix is one line.
    return int(file.readAll().count(containing));
}

double median(std::vector<double> values)
{
    // Takes a copy so it can sort it. For an even count it takes the upper middle: of 20 times,
    // index 10. An empty list gives 0.
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString bridgePath = args.takeFirst();
    int idle = 1000;
    int silentCount = 40;
    int refusals = 1000;
    // Options come in pairs of name and value. A value that is not a number becomes 0, and a lone
    // trailing word is ignored.
    while (args.size() >= 2) {
        const QString option = args.takeFirst();
        const int value = args.takeFirst().toInt();
        if (option == QLatin1String("--idle"))
            idle = value;
        else if (option == QLatin1String("--silent"))
            silentCount = value;
        else if (option == QLatin1String("--refusals"))
            refusals = value;
        else
            return usage();
    }

    // The clients' own sockets: more than the usual 1,024.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Raises the soft limit to the hard one, because this process holds every idle socket itself.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    QTemporaryDir dir;
    QFile settings(dir.filePath(QStringLiteral("hytekbridge.ini")));
    if (!settings.open(QIODevice::WriteOnly))
        return 1;
    settings.write("[status]\ntoken=" + kToken + "\n");
    settings.close();
    const QString logPath = dir.filePath(QStringLiteral("bridge.log"));

    QProcess bridge;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HYTEKBRIDGE_CONFIG"), settings.fileName());
    // HOME and the XDG folders point into the temporary folder, so the bridge reads no settings of
    // the user running the benchmark.
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.path());
    // Each line with its category, so that the page's own lines can be counted.
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
                       QStringLiteral("%{category}: %{message}"));
    bridge.setProcessEnvironment(environment);
    // Section 3 counts the page's log lines in this file.
    bridge.setStandardErrorFile(logPath);
    bridge.setStandardOutputFile(QProcess::nullDevice());
    bridge.start(bridgePath,
                 {QStringLiteral("--headless"), QStringLiteral("--no-discovery"),
                  QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(kLinePort),
                  QStringLiteral("--results-journal"), dir.filePath(QStringLiteral("journal.txt")),
                  QStringLiteral("--status-listen"),
                  QStringLiteral("127.0.0.1:%1").arg(kPagePort)});
    if (!bridge.waitForStarted(5000)) {
        std::fprintf(stderr, "pagebench: cannot start %s\n", qPrintable(bridgePath));
        return 1;
    }
    QElapsedTimer up;
    up.start();
    // Polls every 100 ms until the page answers 200, which also shows that the bridge is up. A
    // single ask can wait up to 10 s, so the wait can run past 20 s.
    while (ask(kGet) != 200) {
        if (up.elapsed() > 20000) {
            std::fprintf(stderr, "pagebench: the status page never answered\n");
            return 1;
        }
        QThread::msleep(100);
    }
    const qint64 pid = bridge.processId();
    std::printf(
        "status page under hostile connections (the real bridge, loopback in a namespace)\n");
    std::printf("  descriptors of the bridge at rest: %d\n", descriptorsOf(pid));

    // 1. Idle connections, four from each address.
    {
        // A std::list keeps each QTcpSocket at a fixed address as more are added. All of them
        // close when the block ends.
        std::list<QTcpSocket> held;
        int connected = 0;
        for (int i = 0; i < idle; ++i) {
            QTcpSocket &socket = held.emplace_back();
            // i / 4 gives four connections per address: 1,000 connections use the 250 addresses .2
            // to .251, and more than 1,000 start sharing addresses again.
            connected += connectFrom(socket, clientAddress(i / 4), kPagePort) ? 1 : 0;
        }
        // Gives the bridge time to accept the connections before the measurements are taken.
        QThread::msleep(500);
        QElapsedTimer timer;
        timer.start();
        const int status = ask(kGet);
        const double official = timer.nsecsElapsed() / 1e6;
        timer.start();
        QTcpSocket line;
        bool pinged = connectFrom(line, QStringLiteral("127.0.0.1"), kLinePort);
        line.write(kPing);
        QByteArray reply;
        // Reads only if the line connected, until the ping reply shows up or 10 s pass.
        while (pinged && !reply.contains(kPingReply) && timer.elapsed() < 10000) {
            line.waitForReadyRead(100);
            reply += line.readAll();
        }
        pinged = pinged && reply.contains(kPingReply);
        const double lineMs = timer.nsecsElapsed() / 1e6;
        std::printf("  %d idle connections (%d connected): bridge holds %d descriptors\n", idle,
                    connected, descriptorsOf(pid));
        std::printf("    an official's GET /status.json meanwhile: %d in %.1f ms\n", status,
                    official);
        std::printf("    a new line connection and a ping meanwhile: %s in %.1f ms\n",
                    pinged ? "answered" : "NOT answered", lineMs);
    }
    // Gives the bridge time to see the closed sockets before the next measurement.
    QThread::msleep(500);

    // 2. Silent connections, two from each address, and the official's requests among them.
    {
        std::list<QTcpSocket> silent;
        for (int i = 0; i < silentCount; ++i)
            connectFrom(silent.emplace_back(), clientAddress(100 + i / 2), kPagePort);
        QThread::msleep(300);
        std::vector<double> times;
        int served = 0;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer timer;
            timer.start();
            served += ask(kGet) == 200 ? 1 : 0;
            times.push_back(timer.nsecsElapsed() / 1e6);
            // The silent ones come again, as an attacker's would.
            silent.pop_front();
            connectFrom(silent.emplace_back(), clientAddress(100 + i % 20), kPagePort);
        }
        std::printf("  %d silent connections: official's request served %d of 20, median %.1f ms, "
                    "slowest %.1f ms\n",
                    silentCount, served, median(times),
                    *std::max_element(times.begin(), times.end()));
    }
    QThread::msleep(500);

    // 3. Refused connections from one address that holds its four, and wrong tokens.
    {
        const QString from = QStringLiteral("127.0.0.253");
        std::list<QTcpSocket> held;
        for (int i = 0; i < 4; ++i)
            connectFrom(held.emplace_back(), from, kPagePort);
        QThread::msleep(200);
        // The difference between the counts taken before and after is the number of page log lines
        // the refusals produced.
        const int before = logLines(logPath, "hytekbridge.statuspage:");
        int answered503 = 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < refusals; ++i)
            answered503 += ask(kGet, from) == 503 ? 1 : 0;
        // The time covers connecting as well, and is divided by refusals to give the time per
        // refused connection.
        const double refusalMs = timer.nsecsElapsed() / 1e6;
        const int after = logLines(logPath, "hytekbridge.statuspage:");
        std::printf("  %d connections beyond one address's 4: %d answered 503 (%.2f ms each), "
                    "%d log lines\n",
                    refusals, answered503, refusalMs / refusals, after - before);

        // Content-Length 2 matches the body "{}".
        const QByteArray wrong =
            "POST /journal/resend HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
            "close\r\nAuthorization: Bearer guess\r\nContent-Length: 2\r\n\r\n{}";
        int status401 = 0;
        int status429 = 0;
        const int beforeTokens = logLines(logPath, "hytekbridge.statuspage:");
        for (int i = 0; i < refusals; ++i) {
            // Statuses other than 401 and 429 are counted in neither tally.
            const int status = ask(wrong, QStringLiteral("127.0.0.254"));
            status401 += status == 401 ? 1 : 0;
            status429 += status == 429 ? 1 : 0;
        }
        const int afterTokens = logLines(logPath, "hytekbridge.statuspage:");
        QElapsedTimer right;
        right.start();
        const int rightStatus =
            ask("POST /journal/resend HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                "Authorization: Bearer " +
                kToken + "\r\nContent-Length: 2\r\n\r\n{}");
        std::printf("  %d wrong tokens from one address: %d checked (401), %d made to wait (429), "
                    "%d log lines; the right token from another address meanwhile: %d in %.1f ms\n",
                    refusals, status401, status429, afterTokens - beforeTokens, rightStatus,
                    right.nsecsElapsed() / 1e6);
    }

    bridge.terminate();
    // Waits up to 10 s for the bridge to exit, and the temporary folder is removed when main
    // returns.
    bridge.waitForFinished(10000);
    return 0;
}
