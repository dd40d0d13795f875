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

#include <csignal>
#include <cstdio>
#include <functional>

namespace {

constexpr int kWaitMs = 20000; // beyond this an answer counts as missing
constexpr int kBackMs = 15000; // the longest wait for the bridge to answer again
constexpr int kPollPauseMs = 250;
constexpr int kScriptMs = 60000;

struct Settings
{
    QString bridge;
    QString database; // HOST:PORT as the bridge reaches it
    QString dbNamespace;
    QString dbInterface;
    MeetDbEnv env;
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

void runScenario(const Settings &settings, const Scenario &scenario, int &failures)
{
    QTemporaryDir dir;
    BridgeLine line;
    BridgeLine::Launch launch(settings.bridge,
                              {QStringLiteral("--headless"), QStringLiteral("--no-discovery"),
                               QStringLiteral("--database"), settings.database,
                               QStringLiteral("--competition"), QStringLiteral("2"),
                               QStringLiteral("--results-journal"),
                               dir.filePath(QStringLiteral("journal.txt"))},
                              BridgeLine::Network::Shared, settings.env.bridgeLogin());
    launch.logFile = dir.filePath(QStringLiteral("bridge.log"));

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
    // Back: asked again every quarter second until the start list comes, for at most kBackMs,
    // so that a busy machine shows as a later recovery rather than as none.
    const bool lifted = scenario.end();
    QElapsedTimer sinceLift;
    sinceLift.start();
    bool recovered = false;
    double backMs = -1;
    while (lifted && !recovered && sinceLift.elapsed() < kBackMs) {
        const Timed after = exchangeWithWhm(line, slm);
        recovered = isStartList(after.reply);
        if (recovered)
            backMs = double(sinceLift.elapsed());
        else
            QThread::msleep(kPollPauseMs);
    }
    if (!recovered)
        ++failures;
    const QByteArray journal = [&] {
        QFile file(dir.filePath(QStringLiteral("journal.txt")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The bridge under database faults."));
    parser.addHelpOption();
    const QCommandLineOption bridgeOption(QStringLiteral("bridge"),
                                          QStringLiteral("The hytekbridge program."),
                                          QStringLiteral("PATH"));
    const QCommandLineOption envOption(QStringLiteral("env"),
                                       QStringLiteral("The server's connection.env."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption databaseOption(QStringLiteral("database"),
                                            QStringLiteral("Where the bridge reaches the server."),
                                            QStringLiteral("HOST:PORT"));
    const QCommandLineOption namespaceOption(QStringLiteral("db-netns"),
                                             QStringLiteral("The server's network namespace."),
                                             QStringLiteral("NAME"));
    const QCommandLineOption interfaceOption(QStringLiteral("db-if"),
                                             QStringLiteral("The server's end of the link."),
                                             QStringLiteral("NAME"));
    parser.addOptions({bridgeOption, envOption, databaseOption, namespaceOption, interfaceOption});
    parser.process(app);

    Settings settings;
    settings.bridge = parser.value(bridgeOption);
    settings.database = parser.value(databaseOption);
    settings.dbNamespace = parser.value(namespaceOption);
    settings.dbInterface = parser.value(interfaceOption);
    qputenv("HYTEK_TEST_PG_ENV", parser.value(envOption).toLocal8Bit());
    settings.env = MeetDbEnv::load();
    if (settings.bridge.isEmpty() || settings.database.isEmpty() ||
        settings.dbNamespace.isEmpty() || settings.dbInterface.isEmpty() ||
        !settings.env.isAvailable()) {
        std::fprintf(stderr, "faultbench: missing arguments (%s)\n", qPrintable(settings.env.why));
        return 2;
    }

    Faults faults(settings);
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
    std::printf("\n%d fault(s) the bridge did not come back from by itself\n", failures);
    return failures == 0 ? 0 : 1;
}
