// The bridge under database faults: how long the timing software waits for each answer while the
// meet database is out of reach, and whether the bridge comes back by itself once it is there
// again. Prints a table; asserts nothing (the tests assert the behaviour).
//
// For each fault a fresh headless bridge answers on a pseudo-terminal from the demo meet
// (competition 2) on a server in another network namespace. Under the fault it is sent an SLM and
// an RFL of eight lines, each with a WHM right behind it, and the time from the request's last
// byte to each reply is taken. Then the fault is lifted, and an SLM every quarter second shows when
// the bridge answers normally again (the pause between connection attempts is 2 s).
//
// Faults: packets dropped (nftables) before the bridge ever connected, and with its connection
// open; the server stopped with SIGSTOP; the server's link down; the server restarted between two
// requests. bench/fault-run.sh builds the namespaces and the server and runs this program in the
// bridge's namespace; it needs root.
//
// Start-up comes first, in a table of its own: with the fault set before the bridge starts (none,
// packets dropped, server stopped, the server's host name not resolving), the time from the
// bridge's start to its answers to WHM, HFL and SFM, the requests that need no database, beside
// their target and the last round's figures; then whether a start list and a results table got
// their failure answer within the request time-out, and whether normal answers came by
// themselves once the fault was lifted.

#include "benchoptions.h"
#include "lastround.h"
#include "support/bridgeline.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"
#include "support/runscript.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kWaitMs = 20000; // beyond this an answer counts as missing
constexpr int kBackMs = 15000; // the longest wait for the bridge to answer again
constexpr int kPollPauseMs = 250;
constexpr int kScriptMs = 60000;
// The bridge's default request time-out: every request is answered within it, whatever the
// database does.
constexpr int kRequestTimeoutMs = 3000;
// The line answers the requests that need no database within this of the bridge's start.
constexpr int kStartTargetMs = 100;
// A request written before the bridge opened its end of the line may be discarded; the next one
// goes this much later, so such a bridge is measured to within this.
constexpr int kStartAskEveryMs = 10;
constexpr int kStartLateAskMs = 250;

struct Settings
{
    QString bridge;
    QString database; // HOST:PORT as the bridge reaches it
    QString dbNamespace;
    QString dbInterface;
    // A host name for the server that resolves only while the namespace's hosts file names it
    // (fault-run.sh gives the namespace a hosts file of its own), and that file.
    QString dbHostName;
    QString hostsFile;
    MeetDbEnv env;
    LastRound lastRound;
};

// The demo meet's 100m Women heat 1 (event 1, round 1, heat 1): eight entries with these bibs.
QByteArray rflBody()
{
    QByteArray body = "1,1,1,100m Women,+0.4m/s,,12:00:00";
    const char *bibs[] = {"020", "021", "022", "023", "024", "025", "026", "027"};
    for (int i = 0; i < 8; ++i)
        body += "\r" + QByteArray::number(i + 1) + ',' + bibs[i] + ',' + QByteArray::number(i + 1) +
                ",Last,First,Team,11." + QByteArray::number(10 + i);
    return body;
}

struct Timed
{
    QByteArray reply; // empty: none before the WHR
    double replyMs = -1;
    double whmMs = -1; // the WHR behind it; -1 when it did not come
};

// Sends the request and a WHM right behind it; times the request's reply (if any) and the WHR.
Timed exchangeWithWhm(BridgeLine &line, const QByteArray &requestBytes)
{
    Timed timed;
    line.settle(50);
    const BridgeLine::Clock::time_point since = BridgeLine::Clock::now();
    if (!line.write(requestBytes + kWhoAreYou))
        return timed;
    for (int packets = 0; packets < 2; ++packets) {
        const BridgeLine::Exchange got =
            line.awaitReply(since, int(qMax(1.0, kWaitMs - qMax(timed.replyMs, 0.0))));
        if (!got.answered)
            break;
        if (got.reply == kWhoIAm) {
            timed.whmMs = got.milliseconds;
            break;
        }
        timed.reply = got.reply;
        timed.replyMs = got.milliseconds;
    }
    return timed;
}

QString shown(const QByteArray &reply)
{
    if (reply.isEmpty())
        return QStringLiteral("none");
    const QByteArray code = reply.mid(1, 3);
    const QByteArray body =
        reply.mid(5, reply.indexOf('\x03') > 0 ? reply.indexOf('\x03') - 5 : reply.size() - 6);
    return QString::fromLatin1(code) + QLatin1Char(' ') +
           (body.startsWith("NOK") || body.isEmpty() ? QString::fromLatin1(body)
                                                     : QStringLiteral("(answer)"));
}

QString milliseconds(double ms)
{
    return ms < 0 ? QStringLiteral(">%1").arg(kWaitMs) : QString::number(ms, 'f', 0);
}

// A request without a reply whose WHM was answered got no reply at all: nothing to time.
QString replyTime(const Timed &timed)
{
    return timed.reply.isEmpty() && timed.whmMs >= 0 ? QStringLiteral("-")
                                                     : milliseconds(timed.replyMs);
}

class Faults
{
public:
    explicit Faults(const Settings &settings) : settings(settings) {}

    bool dropPackets(bool on)
    {
        const QString port = settings.database.section(QLatin1Char(':'), -1);
        if (!on)
            return inDbNamespace({QStringLiteral("nft"), QStringLiteral("delete"),
                                  QStringLiteral("table"), QStringLiteral("inet"),
                                  QStringLiteral("hyfault")});
        const QString rules =
            QStringLiteral("add table inet hyfault; "
                           "add chain inet hyfault input { type filter hook input priority 0; }; "
                           "add rule inet hyfault input tcp dport %1 drop; "
                           "add chain inet hyfault output { type filter hook output priority 0; }; "
                           "add rule inet hyfault output tcp sport %1 drop")
                .arg(port);
        return inDbNamespace({QStringLiteral("nft"), rules});
    }

    bool linkUp(bool up)
    {
        return inDbNamespace({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                              settings.dbInterface,
                              up ? QStringLiteral("up") : QStringLiteral("down")});
    }

    bool signalServer(int signal) { return ::signalServer(settings.env.dataDir, signal); }

    // The hosts file is bind-mounted into the namespace (ip netns exec), so it is rewritten in
    // place: a new file renamed over it would not be the one the bridge reads.
    bool hostNameResolves(bool resolves)
    {
        QFile file(settings.hostsFile);
        QByteArray text = "127.0.0.1 localhost\n";
        if (resolves)
            text += settings.database.section(QLatin1Char(':'), 0, 0).toLatin1() + ' ' +
                    settings.dbHostName.toLatin1() + '\n';
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(text) == text.size();
    }

    bool restartServer()
    {
        return pgCtl(settings.env.dataDir, QStringLiteral("restart"),
                     {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                      settings.dbNamespace});
    }

private:
    bool inDbNamespace(const QStringList &command)
    {
        return runScript(
            QStringLiteral("ip"),
            QStringList{QStringLiteral("netns"), QStringLiteral("exec"), settings.dbNamespace} +
                command,
            kScriptMs);
    }

    const Settings &settings;
};

struct Scenario
{
    const char *name;
    // Before the bridge starts (true) or once it has answered a start list (false).
    bool beforeStart;
    std::function<bool()> begin;
    std::function<bool()> end;
};

// The SLM's answer for the demo meet's heat 1,1,1: its start list.
bool isStartList(const QByteArray &reply)
{
    return reply.startsWith("\x01SLR\x02"
                            "1,1,1,0,");
}

BridgeLine::Launch bridgeLaunch(const Settings &settings, const QTemporaryDir &dir,
                                const QString &database)
{
    BridgeLine::Launch launch(settings.bridge,
                              {QStringLiteral("--headless"), QStringLiteral("--no-discovery"),
                               QStringLiteral("--database"), database,
                               QStringLiteral("--competition"), QStringLiteral("2"),
                               QStringLiteral("--results-journal"),
                               dir.filePath(QStringLiteral("journal.txt"))},
                              BridgeLine::Network::Shared, settings.env.bridgeLogin());
    launch.logFile = dir.filePath(QStringLiteral("bridge.log"));
    return launch;
}

QByteArray journalOf(const QTemporaryDir &dir)
{
    QFile file(dir.filePath(QStringLiteral("journal.txt")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Asks for the start list again and again, a quarter second apart, until it comes or kBackMs
// have passed since the fault was lifted: a busy machine shows as a later recovery, not as none.
// The time since the lifting, or -1.
double awaitRecovery(BridgeLine &line, const QByteArray &slm)
{
    QElapsedTimer sinceLift;
    sinceLift.start();
    while (sinceLift.elapsed() < kBackMs) {
        if (isStartList(exchangeWithWhm(line, slm).reply))
            return double(sinceLift.elapsed());
        QThread::msleep(kPollPauseMs);
    }
    return -1;
}

void runScenario(const Settings &settings, const Scenario &scenario, int &failures)
{
    QTemporaryDir dir;
    BridgeLine line;
    const BridgeLine::Launch launch = bridgeLaunch(settings, dir, settings.database);

    const QByteArray slm = request("SLM", "1,1,1,0,1");
    const QByteArray rfl = request("RFL", rflBody());
    // A fault that could not be set up counts as a failure: a row without it would show nothing.
    if (scenario.beforeStart && !scenario.begin()) {
        std::printf("%-34s the fault could not be set up\n", scenario.name);
        scenario.end();
        ++failures;
        return;
    }
    QElapsedTimer startUp;
    startUp.start();
    bool started = line.start(launch, 60000);
    const double readyMs = startUp.elapsed();
    if (!scenario.beforeStart)
        started = started && isStartList(exchangeWithWhm(line, slm).reply) && scenario.begin();
    if (!started) {
        std::printf("%-34s the bridge did not start, or the fault could not be set up\n",
                    scenario.name);
        scenario.end();
        ++failures;
        return;
    }

    const Timed startList = exchangeWithWhm(line, slm);
    const Timed results = exchangeWithWhm(line, rfl);
    const bool lifted = scenario.end();
    const double backMs = lifted ? awaitRecovery(line, slm) : -1;
    const bool recovered = backMs >= 0;
    if (!recovered)
        ++failures;
    const QByteArray journal = journalOf(dir);
    std::printf("%-34s %6.0f %8s %-9s %8s %8s %-9s %8s %-11s %4s %8s\n", scenario.name, readyMs,
                qPrintable(replyTime(startList)), qPrintable(shown(startList.reply)),
                qPrintable(milliseconds(startList.whmMs)), qPrintable(replyTime(results)),
                qPrintable(shown(results.reply)), qPrintable(milliseconds(results.whmMs)),
                journal.contains("meet database unavailable") ? "unavailable"
                : journal.isEmpty()                           ? "-"
                                                              : "other",
                recovered ? "yes" : "NO", qPrintable(milliseconds(backMs)));
    std::fflush(stdout);
}

// From the bridge's start to its replies to the requests that need no database, each the first
// of its code to come back; -1 for one that did not come within kWaitMs.
struct StartUp
{
    double whr = -1, hmm = -1, sfr = -1;
    bool complete() const { return whr >= 0 && hmm >= 0 && sfr >= 0; }
    double slowest() const { return complete() ? qMax(whr, qMax(hmm, sfr)) : -1; }
};

// The three requests wait on the line before the process exists, so a bridge that reads what
// waits answers as soon as it opens the line; they are written again every kStartAskEveryMs
// until the first reply, so that a bridge that discards what waited is measured as well (to
// within that). Past twice the target they go only every kStartLateAskMs: a bridge that waits
// seconds for its database would otherwise find the line full of them.
StartUp timeStartUp(BridgeLine &line, const BridgeLine::Launch &launch)
{
    StartUp times;
    const QByteArray asks = kWhoAreYou + kPing + request("SFM", {});
    if (!line.write(asks) || !line.launch(launch))
        return times;
    bool anyReply = false;
    qint64 lastAskMs = 0;
    const auto deadline = BridgeLine::Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!times.complete() && BridgeLine::Clock::now() < deadline && line.isRunning()) {
        const BridgeLine::Exchange got = line.awaitReply(line.startedAt(), kStartAskEveryMs);
        if (!got.answered) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                BridgeLine::Clock::now() - line.startedAt());
            if (!anyReply && (since.count() < 2 * kStartTargetMs ||
                              since.count() - lastAskMs >= kStartLateAskMs)) {
                line.write(asks);
                lastAskMs = since.count();
            }
            continue;
        }
        anyReply = true;
        const QByteArray code = got.reply.mid(1, 3);
        double *slot = code == "WHR"   ? &times.whr
                       : code == "HMM" ? &times.hmm
                       : code == "SFR" ? &times.sfr
                                       : nullptr;
        if (slot && *slot < 0)
            *slot = got.milliseconds;
    }
    // The answers to the asks written more than once.
    line.settle(100);
    return times;
}

// RFL's failure answer is no reply at all: the WHR behind it (marked *) shows when it was done.
QString doneTime(const Timed &timed)
{
    return timed.reply.isEmpty() && timed.whmMs >= 0 ? milliseconds(timed.whmMs) + QLatin1Char('*')
                                                     : milliseconds(timed.replyMs);
}

// A request that needs the database, answered (or, for RFL, done with) within the time-out.
bool withinTimeOut(const Timed &timed)
{
    const double done = timed.reply.isEmpty() ? timed.whmMs : timed.replyMs;
    return done >= 0 && done <= kRequestTimeoutMs;
}

struct StartFault
{
    const char *key; // in the last round's figures
    const char *name;
    bool byHostName; // the bridge is given the server's host name rather than its address
    std::function<bool()> begin;
    std::function<bool()> end;
};

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    // A missing reply (-1) means longest of all, not shortest.
    for (double &value : values)
        if (value < 0)
            value = 1e9;
    std::sort(values.begin(), values.end());
    const double middle = values.at(values.size() / 2);
    return middle >= 1e9 ? -1 : middle;
}

// The median of each reply's time over `runs` starts, each with the fault set anew.
bool runStartUp(const Settings &settings, const StartFault &fault, int runs)
{
    const QString port = settings.database.section(QLatin1Char(':'), -1);
    const QString database =
        fault.byHostName ? settings.dbHostName + QLatin1Char(':') + port : settings.database;
    QList<double> whrs, hmms, sfrs;
    QTemporaryDir dir;
    std::unique_ptr<BridgeLine> line;
    for (int run = 0; run < runs; ++run) {
        // The last run's bridge goes on to the requests that need the database.
        line = std::make_unique<BridgeLine>();
        if (!fault.begin()) {
            std::printf("%-30s the fault could not be set up\n", fault.name);
            fault.end();
            return false;
        }
        const StartUp times = timeStartUp(*line, bridgeLaunch(settings, dir, database));
        whrs << times.whr;
        hmms << times.hmm;
        sfrs << times.sfr;
        if (run + 1 < runs) {
            line.reset();
            fault.end();
        }
    }
    StartUp startUp;
    startUp.whr = median(whrs);
    startUp.hmm = median(hmms);
    startUp.sfr = median(sfrs);

    const QByteArray slm = request("SLM", "1,1,1,0,1");
    const Timed startList = exchangeWithWhm(*line, slm);
    const Timed results = exchangeWithWhm(*line, request("RFL", rflBody()));
    const bool lifted = fault.end();
    const double backMs = lifted ? awaitRecovery(*line, slm) : -1;

    const QString key = QStringLiteral("startup.fault.") + QLatin1String(fault.key);
    const LastRound &last = settings.lastRound;
    const auto figure = [&](const char *code, double ms) {
        last.record(key + QLatin1Char('.') + QLatin1String(code), ms, 0);
        return milliseconds(ms);
    };
    const QString whr = figure("whm", startUp.whr), hmm = figure("hfl", startUp.hmm),
                  sfr = figure("sfm", startUp.sfr);
    last.record(key + QStringLiteral(".slowest"), startUp.slowest(), 0);
    const bool fast = startUp.complete() && startUp.slowest() <= kStartTargetMs;
    std::printf("%-30s %6s %6s %6s %6s %9s %6s %-9s %6s %-9s %-7s %4s %7s\n", fault.name,
                qPrintable(whr), qPrintable(hmm), qPrintable(sfr), fast ? "yes" : "NO",
                qPrintable(last.value(key + QStringLiteral(".slowest"))),
                qPrintable(replyTime(startList)), qPrintable(shown(startList.reply)),
                qPrintable(doneTime(results)), qPrintable(shown(results.reply)),
                withinTimeOut(startList) && withinTimeOut(results) ? "yes" : "NO",
                backMs >= 0 ? "yes" : "NO", qPrintable(milliseconds(backMs)));
    std::fflush(stdout);
    return startUp.complete() && backMs >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The bridge under database faults."));
    parser.addHelpOption();
    const BenchOptions common;
    parser.addOptions(common.all());
    const QCommandLineOption databaseOption(QStringLiteral("database"),
                                            QStringLiteral("Where the bridge reaches the server."),
                                            QStringLiteral("HOST:PORT"));
    const QCommandLineOption namespaceOption(QStringLiteral("db-netns"),
                                             QStringLiteral("The server's network namespace."),
                                             QStringLiteral("NAME"));
    const QCommandLineOption interfaceOption(QStringLiteral("db-if"),
                                             QStringLiteral("The server's end of the link."),
                                             QStringLiteral("NAME"));
    const QCommandLineOption hostNameOption(
        QStringLiteral("db-host-name"),
        QStringLiteral("A name for the server that only the hosts file below resolves."),
        QStringLiteral("NAME"));
    const QCommandLineOption hostsOption(
        QStringLiteral("hosts-file"),
        QStringLiteral("The hosts file of this program's namespace, rewritten here."),
        QStringLiteral("FILE"));
    const QCommandLineOption startRunsOption(QStringLiteral("startup-runs"),
                                             QStringLiteral("Starts per fault (3)."),
                                             QStringLiteral("N"), QStringLiteral("3"));
    parser.addOptions({databaseOption, namespaceOption, interfaceOption, hostNameOption,
                       hostsOption, startRunsOption});
    parser.process(app);

    Settings settings;
    settings.bridge = parser.value(common.bridge);
    settings.database = parser.value(databaseOption);
    settings.dbNamespace = parser.value(namespaceOption);
    settings.dbInterface = parser.value(interfaceOption);
    settings.dbHostName = parser.value(hostNameOption);
    settings.hostsFile = parser.value(hostsOption);
    settings.lastRound = common.lastRoundOf(parser);
    settings.env = common.serverOf(parser);
    if (settings.bridge.isEmpty() || settings.database.isEmpty() ||
        settings.dbNamespace.isEmpty() || settings.dbInterface.isEmpty() ||
        !settings.env.isAvailable()) {
        std::fprintf(stderr, "faultbench: missing arguments (%s)\n", qPrintable(settings.env.why));
        return 2;
    }

    const int startRuns = qMax(1, parser.value(startRunsOption).toInt());
    Faults faults(settings);
    const auto nothing = [] { return true; };
    QList<StartFault> startFaults{
        {"none", "no fault", false, nothing, nothing},
        {"dropped", "packets dropped", false, [&] { return faults.dropPackets(true); },
         [&] { return faults.dropPackets(false); }},
        {"stopped", "server stopped (SIGSTOP)", false, [&] { return faults.signalServer(SIGSTOP); },
         [&] { return faults.signalServer(SIGCONT); }},
    };
    if (!settings.dbHostName.isEmpty() && !settings.hostsFile.isEmpty())
        startFaults.append({"unresolved", "host name does not resolve", true,
                            [&] { return faults.hostNameResolves(false); },
                            [&] { return faults.hostNameResolves(true); }});

    std::printf("Start-up under a fault set before the bridge starts. WHM, HFL, SFM: ms from the "
                "bridge's start to the reply, median of %d starts\n(the requests wait on the line "
                "from before the start); fast: all three within the target of %d ms; last: the "
                "slowest\nof the three in the last round. SLM, RFL: ms from the request to its "
                "reply (* no reply: to the WHR right behind it),\nafter the last start. In time: "
                "both within the request time-out (%d ms). Back: a start list came by itself "
                "after\nthe fault was lifted, and after how many ms.\n\n",
                startRuns, kStartTargetMs, kRequestTimeoutMs);
    std::printf("%-30s %6s %6s %6s %6s %9s %6s %-9s %6s %-9s %-7s %4s %7s\n", "fault", "WHM", "HFL",
                "SFM", "fast", "last", "SLM", "reply", "RFL", "reply", "in time", "back", "after");
    int startFailures = 0;
    for (const StartFault &fault : std::as_const(startFaults)) {
        if (!runStartUp(settings, fault, startRuns))
            ++startFailures;
    }
    std::printf("\n");

    const Scenario scenarios[] = {
        {"packets dropped before connecting", true, [&] { return faults.dropPackets(true); },
         [&] { return faults.dropPackets(false); }},
        {"packets dropped, connection open", false, [&] { return faults.dropPackets(true); },
         [&] { return faults.dropPackets(false); }},
        {"server stopped (SIGSTOP)", false, [&] { return faults.signalServer(SIGSTOP); },
         [&] { return faults.signalServer(SIGCONT); }},
        {"server's link down, then up", false, [&] { return faults.linkUp(false); },
         [&] { return faults.linkUp(true); }},
        {"server restarted between requests", false, [&] { return faults.restartServer(); },
         [] { return true; }},
    };

    std::printf("Times in ms. Ready: from the bridge's start to its first answer on the line. SLM, "
                "RFL: from the request's last\nbyte to its reply (-: no reply), WHM: to the WHR of "
                "the WHM sent right behind it (>%d: none within %d s). Journal: why the\nRFL body "
                "was journalled. Back: whether an SLM sent again and again after the fault was "
                "lifted got its start list within %d s,\nand how long after the lifting.\n\n",
                kWaitMs, kWaitMs / 1000, kBackMs / 1000);
    std::printf("%-34s %6s %8s %-9s %8s %8s %-9s %8s %-11s %4s %8s\n", "fault", "ready", "SLM",
                "reply", "WHM", "RFL", "reply", "WHM", "journal", "back", "after");
    int failures = 0;
    for (const Scenario &scenario : scenarios)
        runScenario(settings, scenario, failures);
    failures += startFailures;
    std::printf("\n%d fault(s) the bridge did not start under or come back from by itself\n",
                failures);
    return failures == 0 ? 0 : 1;
}
