// Measures the real hytekbridge program on a pseudo-terminal: per request code the time from the
// request's last byte to the reply's EOT, beside the time the reply takes on a 9600 baud line;
// with --server-log, the statements (round trips) each request costs; the start-up time to the
// first answered request; and the peak memory over a meet's worth of traffic. It prints figures
// and judges nothing, except that a request that gets no proper answer fails the run.
//
// It starts the bridge itself, without a namespace of its own: bench/run-all.sh runs this
// program inside a network namespace it made, beside the throwaway database server.

#include "benchmeet.h"
#include "benchoptions.h"
#include "lastround.h"
#include "lineplan.h"
#include "statementlog.h"
#include "support/bridgeline.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

constexpr int kReplyTimeoutMs = 30000;
constexpr double kBitsPerByte = 10; // 8N1: start bit, 8 data bits, stop bit
constexpr double kBaud = 9600;

double wireMilliseconds(qsizetype bytes)
{
    return bytes * kBitsPerByte * 1000.0 / kBaud;
}

// Nearest rank on sorted values.
double percentile(QList<double> values, double fraction)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype rank = qsizetype(std::ceil(fraction * double(values.size())));
    return values.at(std::clamp<qsizetype>(rank - 1, 0, values.size() - 1));
}

struct Settings
{
    QString bridge;
    QString databaseHost;
    int databasePort = 0;
    QString databaseName, databaseUser, databasePassword;
    int iterations = 30;
    int startupRuns = 5;
    int memoryHeats = 60;
    QString serverLog;
    QString tripLog;
    QStringList parts;
    // Names this run's figures among the last round's: "loopback" or "delayed".
    QString figures;
    LastRound lastRound;
};

// Over the slow link each request should cost at most the link's delay and this much besides,
// in one round trip once its statements are prepared.
constexpr double kLinkDelayMs = 10;
constexpr double kBesidesLinkMs = 5;

// A figure's name among the last round's: the request's label without blanks and commas.
QString figureKey(const Settings &settings, const MeetPlan &plan, const QString &label,
                  const char *what)
{
    QString name = label;
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('+') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    }
    return QStringLiteral("line.%1.%2.%3.%4")
        .arg(settings.figures,
             plan.title.startsWith(QLatin1String("Demo")) ? QStringLiteral("demo")
                                                          : QStringLiteral("generated"),
             name, QLatin1String(what));
}

// What every bridge of this run shares: its login and the folder for its log and journal.
class BridgeLaunch
{
public:
    explicit BridgeLaunch(const Settings &settings) : settings(settings) {}

    bool isValid() const { return files.isValid(); }

    BridgeLine::Launch make(int competitionId, bool headless, const QString &name) const
    {
        BridgeLine::Launch launch;
        launch.program = settings.bridge;
        // The bridge shares the namespace that bench/run-all.sh made for this program.
        launch.network = BridgeLine::Network::Shared;
        launch.environment.insert(QStringLiteral("HYTEK_DB_NAME"), settings.databaseName);
        launch.environment.insert(QStringLiteral("HYTEK_DB_USER"), settings.databaseUser);
        launch.environment.insert(QStringLiteral("HYTEK_DB_PASSWORD"), settings.databasePassword);
        launch.logFile = files.filePath(name + QStringLiteral(".log"));
        if (headless)
            launch.arguments << QStringLiteral("--headless");
        launch.arguments
            << QStringLiteral("--no-discovery") << QStringLiteral("--database")
            << QStringLiteral("%1:%2").arg(settings.databaseHost).arg(settings.databasePort)
            << QStringLiteral("--competition") << QString::number(competitionId)
            << QStringLiteral("--results-journal")
            << files.filePath(name + QStringLiteral("-journal.txt"));
        return launch;
    }

    QString logOf(const QString &name) const
    {
        return files.filePath(name + QStringLiteral(".log"));
    }

private:
    const Settings &settings;
    QTemporaryDir files;
};

// The end of a bridge's log, for a request that failed: the log goes when the run ends.
void showLogTail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    std::fprintf(stderr, "linebench: the end of the bridge's log (%s):\n", qPrintable(path));
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 16); i < lines.size(); ++i)
        std::fprintf(stderr, "  %s\n", lines.at(i).left(300).constData());
}

QString checkReply(const PlannedRequest &request, const BridgeLine::Exchange &exchange)
{
    if (!exchange.answered)
        return QStringLiteral("no reply");
    const QByteArray code = replyCode(exchange.reply);
    const QByteArray body = replyBody(exchange.reply);
    if (code != request.replyCode)
        return QStringLiteral("reply %1").arg(QString::fromLatin1(code));
    if (!request.refusedBody.isEmpty() && body == request.refusedBody)
        return QStringLiteral("reply %1 %2")
            .arg(QString::fromLatin1(code), QString::fromLatin1(body));
    if (!request.requiredBody.isEmpty() && body != request.requiredBody)
        return QStringLiteral("reply %1 %2")
            .arg(QString::fromLatin1(code), QString::fromLatin1(body.left(20)));
    return {};
}

// Per request code: first use, then `iterations` timed repetitions. Returns false when a request
// went unanswered or was answered wrongly.
bool measureRequests(const Settings &settings, BridgeLaunch &launcher, const MeetPlan &plan,
                     StatementLog &log, StatementLog &trips, double linkRoundTripMs)
{
    // Statements come from the server's log; round trips need the proxy's log, which netem
    // leaves out: then their columns show "-".
    const bool counting = log.isAvailable();
    const bool countingTrips = counting && trips.isAvailable();
    std::printf("\n%s (competition %d), heat %s with %lld entries; %d iterations\n",
                qPrintable(plan.title), plan.competitionId, plan.heat.numbers().constData(),
                qint64(plan.heat.entries.size()), settings.iterations);
    BridgeLine line;
    const QString name = QStringLiteral("requests-%1").arg(plan.competitionId);
    // The benchmark starts on a bridge that is ready.
    if (!line.start(launcher.make(plan.competitionId, true, name))) {
        std::fprintf(stderr, "linebench: the bridge did not answer; its log is %s\n",
                     qPrintable(launcher.logOf(name)));
        return false;
    }

    std::printf("%-28s %5s %7s %9s %9s %9s %9s %9s %9s", "request", "reply", "bytes", "wire ms",
                "first ms", "median ms", "p95 ms", "proc/wire", "last med");
    if (counting)
        std::printf(" %7s %7s %7s %9s %10s %7s", "stmts", "trips 1", "trips", "med/link",
                    "last trips", "target");
    std::printf("\n");

    bool allGood = true;
    bool wroteRows = false;
    for (const PlannedRequest &request : requestsFor(plan)) {
        trips.mark();
        const BridgeLine::Exchange first = line.timedExchange(request.packets, kReplyTimeoutMs);
        const int firstTrips = countingTrips ? trips.countSinceMark() : 0;
        QString problem = checkReply(request, first);

        QList<double> times;
        log.mark();
        trips.mark();
        for (int i = 0; i < settings.iterations && problem.isEmpty(); ++i) {
            const BridgeLine::Exchange again = line.timedExchange(request.packets, kReplyTimeoutMs);
            problem = checkReply(request, again);
            times << again.milliseconds;
        }
        const double statements =
            counting && problem.isEmpty() ? double(log.countSinceMark()) / settings.iterations : 0;
        const double roundTrips = countingTrips && problem.isEmpty()
                                      ? double(trips.countSinceMark()) / settings.iterations
                                      : 0;
        if (!problem.isEmpty()) {
            std::printf("%-28s FAILED: %s\n", qPrintable(request.label), qPrintable(problem));
            showLogTail(launcher.logOf(name));
            allGood = false;
            continue;
        }
        wroteRows = wroteRows || request.writesRows;
        const double wire = wireMilliseconds(first.reply.size());
        const double median = percentile(times, 0.5);
        const QString medianKey = figureKey(settings, plan, request.label, "median_ms");
        settings.lastRound.record(medianKey, median, 2);
        std::printf(
            "%-28s %5s %7lld %9.1f %9.2f %9.2f %9.2f %9.4f %9s",
            qPrintable(request.label + (request.writesRows ? QStringLiteral(" *") : QString())),
            replyCode(first.reply).constData(), qint64(first.reply.size()), wire,
            first.milliseconds, median, percentile(times, 0.95), median / wire,
            qPrintable(settings.lastRound.value(medianKey)));
        // The target is for the slow link: at most its delay and a little, one round trip.
        const bool inTime = median <= kLinkDelayMs + kBesidesLinkMs;
        if (counting && countingTrips) {
            const QString tripsKey = figureKey(settings, plan, request.label, "trips");
            settings.lastRound.record(tripsKey, roundTrips, 1);
            std::printf(" %7.1f %7d %7.1f %9.1f %10s %7s", statements, firstTrips, roundTrips,
                        linkRoundTripMs > 0 ? median / linkRoundTripMs : 0.0,
                        qPrintable(settings.lastRound.value(tripsKey)),
                        inTime && roundTrips <= 1 ? "ok" : "OVER");
        } else if (counting) {
            std::printf(" %7.1f %7s %7s %9.1f %10s %7s", statements, "-", "-",
                        linkRoundTripMs > 0 ? median / linkRoundTripMs : 0.0, "-",
                        inTime ? "ok" : "OVER");
        }
        std::printf("\n");
    }
    if (wroteRows)
        std::printf("  * writes rows on every run (whatishappening notices; results and lane "
                    "orders of the heat)\n");
    if (counting)
        std::printf("  target: median at most %.0f ms + %.0f ms and one round trip a request "
                    "after first use\n",
                    kLinkDelayMs, kBesidesLinkMs);
    return allGood;
}

// From process start to the first WHM reply. A request is on the line before the process
// exists, so a bridge that reads what waits on its port answers as soon as it reads it; one more
// follows every 20 ms, so that a bridge that discards what waited is measured too (to within
// those 20 ms). The replies after the first go unread: the bridge is stopped right after.
std::optional<double> startUpOnce(BridgeLaunch &launcher, int competitionId, bool headless,
                                  const QString &name, qint64 *peakKb)
{
    BridgeLine line;
    if (!line.write(kWhoAreYou) || !line.launch(launcher.make(competitionId, headless, name)))
        return std::nullopt;
    const auto deadline = BridgeLine::Clock::now() + std::chrono::seconds(20);
    while (BridgeLine::Clock::now() < deadline && line.isRunning()) {
        const BridgeLine::Exchange reply = line.awaitReply(line.startedAt(), 20);
        if (reply.answered) {
            if (peakKb)
                *peakKb = line.statusKilobytes("VmHWM");
            return reply.milliseconds;
        }
        line.write(kWhoAreYou);
    }
    return std::nullopt;
}

bool measureStartUp(const Settings &settings, BridgeLaunch &launcher, int competitionId)
{
    std::printf("\nStart-up to the first answered request (WHM), competition %d; %d runs each\n",
                competitionId, settings.startupRuns);
    std::printf("%-30s %9s %9s %9s %12s %9s\n", "program", "min ms", "median ms", "max ms",
                "VmHWM kB", "last med");
    bool allGood = true;
    for (const bool headless : {true, false}) {
        QList<double> times;
        qint64 peak = 0;
        for (int run = 0; run < settings.startupRuns; ++run) {
            const QString name =
                QStringLiteral("startup-%1-%2")
                    .arg(headless ? QStringLiteral("headless") : QStringLiteral("window"))
                    .arg(run);
            const std::optional<double> ms =
                startUpOnce(launcher, competitionId, headless, name, &peak);
            if (!ms) {
                std::fprintf(stderr, "linebench: no answer at start-up; log in %s\n",
                             qPrintable(launcher.logOf(name)));
                allGood = false;
                break;
            }
            times << *ms;
        }
        const char *program =
            headless ? "hytekbridge --headless" : "hytekbridge (window, offscreen)";
        if (times.isEmpty()) {
            std::printf("%-30s FAILED\n", program);
            continue;
        }
        const QString key =
            QStringLiteral("startup.%1.median_ms")
                .arg(headless ? QStringLiteral("headless") : QStringLiteral("window"));
        settings.lastRound.record(key, percentile(times, 0.5), 1);
        std::printf("%-30s %9.1f %9.1f %9.1f %12lld %9s\n", program, percentile(times, 0),
                    percentile(times, 0.5), percentile(times, 1), peak,
                    qPrintable(settings.lastRound.value(key)));
    }
    return allGood;
}

// A meet's worth of traffic: the schedule now and then, and for each heat navigation to it, its
// start list, an athlete look-up, the next-event notice and its results.
bool measureMemory(const Settings &settings, BridgeLaunch &launcher, const MeetPlan &plan,
                   const QList<HeatRef> &heats)
{
    BridgeLine line;
    if (!line.start(launcher.make(plan.competitionId, true, QStringLiteral("memory")))) {
        std::fprintf(stderr, "linebench: the bridge did not answer; its log is %s\n",
                     qPrintable(launcher.logOf(QStringLiteral("memory"))));
        return false;
    }
    const qint64 atStart = line.statusKilobytes("VmHWM");
    int requests = 0, unanswered = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto ask = [&](const QByteArray &packet) {
        ++requests;
        if (!line.timedExchange(packet, kReplyTimeoutMs).answered)
            ++unanswered;
    };
    ask(request("SCM", {}));
    ask(request("SRQ", "0,0,0,+"));
    for (qsizetype i = 0; i < heats.size(); ++i) {
        const HeatRef &heat = heats.at(i);
        const HeatEntry &athlete = heat.entries.first();
        if (i > 0 && i % 10 == 0)
            ask(request("SCM", {}));
        ask(request("SRQ", heat.numbers() + ",+"));
        ask(request("SLM", heat.numbers() + ",0,1"));
        ask(request("IDM", athlete.bib + ',' + athlete.gender));
        ask(request("IRQ", athlete.gender + athlete.bib));
        ++requests;
        line.write(request("NXE", heat.numbers()));
        ask(request("RFL", resultsBody(heat, true)));
    }
    std::printf("\nPeak memory of hytekbridge --headless, %s: %d requests over %lld heats in "
                "%.1f s (%d unanswered)\n",
                qPrintable(plan.title), requests, qint64(heats.size()), elapsed.elapsed() / 1000.0,
                unanswered);
    std::printf("%-30s %12s %12s\n", "", "kB", "last round");
    const std::pair<const char *, qint64> rows[] = {
        {"VmHWM once ready", atStart},
        {"VmHWM after the traffic", line.statusKilobytes("VmHWM")},
        {"VmRSS after the traffic", line.statusKilobytes("VmRSS")},
    };
    const char *keys[] = {"memory.hwm_ready_kb", "memory.hwm_after_kb", "memory.rss_after_kb"};
    for (int i = 0; i < 3; ++i) {
        const QString key = QLatin1String(keys[i]);
        settings.lastRound.record(key, double(rows[i].second), 0);
        std::printf("%-30s %12lld %12s\n", rows[i].first, rows[i].second,
                    qPrintable(settings.lastRound.value(key)));
    }
    return unanswered == 0;
}

// Median time of a trivial statement on this program's own connection: the link's round trip.
double linkRoundTrip(MeetDatabase &db)
{
    QList<double> times;
    db.run("SELECT 1"); // prepared once, as the timed ones are not
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer timer;
        timer.start();
        db.run("SELECT 1");
        times << timer.nsecsElapsed() / 1e6;
    }
    return percentile(times, 0.5);
}

int usage(const QCommandLineParser &parser)
{
    std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the hytekbridge program on a pseudo-terminal against a throwaway meet database."));
    parser.addHelpOption();
    const BenchOptions common;
    parser.addOptions(common.all());
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("Reach the server here instead of the address in FILE (a delayed link)."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption logOption(
        QStringLiteral("server-log"),
        QStringLiteral("The server's log, with log_statement = 'all': count statements."),
        QStringLiteral("FILE"));
    const QCommandLineOption tripOption(QStringLiteral("trip-log"),
                                        QStringLiteral("delayproxy's trip log: count round trips."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption partsOption(
        QStringLiteral("parts"),
        QStringLiteral("Comma-separated: requests, startup, memory (default: all)."),
        QStringLiteral("LIST"), QStringLiteral("requests,startup,memory"));
    const QCommandLineOption iterationsOption(QStringLiteral("iterations"),
                                              QStringLiteral("Timed repetitions per request (30)."),
                                              QStringLiteral("N"), QStringLiteral("30"));
    const QCommandLineOption startupOption(QStringLiteral("startup-runs"),
                                           QStringLiteral("Start-ups per program (5)."),
                                           QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption heatsOption(
        QStringLiteral("memory-heats"),
        QStringLiteral("Heats of traffic for the memory figure (60)."), QStringLiteral("N"),
        QStringLiteral("60"));
    const QCommandLineOption figuresOption(
        QStringLiteral("figures"),
        QStringLiteral("Names this run's figures among the last round's (loopback)."),
        QStringLiteral("NAME"), QStringLiteral("loopback"));
    parser.addOptions({databaseOption, logOption, tripOption, partsOption, iterationsOption,
                       startupOption, heatsOption, figuresOption});
    parser.process(app);

    Settings settings;
    settings.bridge = parser.value(common.bridge);
    settings.serverLog = parser.value(logOption);
    settings.tripLog = parser.value(tripOption);
    settings.parts = parser.value(partsOption).split(QLatin1Char(','));
    settings.iterations = parser.value(iterationsOption).toInt();
    settings.startupRuns = parser.value(startupOption).toInt();
    settings.memoryHeats = parser.value(heatsOption).toInt();
    settings.figures = parser.value(figuresOption);
    settings.lastRound = common.lastRoundOf(parser);
    if (settings.bridge.isEmpty() || !parser.isSet(common.env) || settings.iterations < 1 ||
        settings.startupRuns < 1 || settings.memoryHeats < 1)
        return usage(parser);

    // The driver's own connection makes the generated meet; its log would only drown the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("hytekbridge.*.debug=false"));
    const MeetDbEnv env = common.serverOf(parser);
    if (!env.isAvailable()) {
        std::fprintf(stderr, "linebench: %s\n", qPrintable(env.why));
        return 1;
    }
    settings.databaseHost = env.host;
    settings.databasePort = env.port;
    if (parser.isSet(databaseOption)) {
        const QString value = parser.value(databaseOption);
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        settings.databaseHost = value.left(colon);
        settings.databasePort = value.mid(colon + 1).toInt();
        if (colon <= 0 || settings.databasePort <= 0)
            return usage(parser);
    }
    settings.databaseName = env.database;
    settings.databaseUser = env.user;
    settings.databasePassword = env.password;

    const std::unique_ptr<MeetDatabase> connection =
        openBenchConnection(env, settings.databaseHost, settings.databasePort);
    if (!connection) {
        std::fprintf(stderr, "linebench: cannot connect to %s:%d\n",
                     qPrintable(settings.databaseHost), settings.databasePort);
        return 1;
    }
    MeetDatabase &database = *connection;
    const double roundTrip = linkRoundTrip(database);
    std::printf("Database %s:%d, one statement's round trip (median of 21): %.2f ms\n",
                qPrintable(settings.databaseHost), settings.databasePort, roundTrip);

    StatementLog log = StatementLog::statements(settings.serverLog);
    StatementLog trips = StatementLog::trips(settings.tripLog);
    if ((!settings.serverLog.isEmpty() && !log.isAvailable()) ||
        (!settings.tripLog.isEmpty() && !trips.isAvailable())) {
        std::fprintf(stderr, "linebench: cannot read the server log %s or the trip log %s\n",
                     qPrintable(settings.serverLog), qPrintable(settings.tripLog));
        return 1;
    }

    BridgeLaunch launcher(settings);
    if (!launcher.isValid())
        return 1;

    // The demo meet's championships: heat 1,1,1 is the women's 100 m with eight entries, and
    // 42 names Sanne Bakker among women (F, as FinishLynx writes it).
    MeetPlan demo{QStringLiteral("Demo meet"), 2, {1, 1, 1, {}}, "42", "F"};
    QString error;
    if (!loadHeatEntries(database, demo.competitionId, demo.heat, error)) {
        std::fprintf(stderr, "linebench: demo meet: %s\n", qPrintable(error));
        return 1;
    }

    BenchMeet generated(database);
    QElapsedTimer setup;
    setup.start();
    if (!generated.create()) {
        std::fprintf(stderr, "linebench: generating the meet failed: %s\n",
                     qPrintable(generated.error()));
        return 1;
    }
    std::printf("Generated meet (competition %d): %d heats in %.1f s\n", generated.competitionId(),
                BenchMeet::kRunningEvents * BenchMeet::kHeatsPerRunningEvent +
                    BenchMeet::kCombinedEvents * BenchMeet::kCombinedRounds,
                setup.elapsed() / 1000.0);
    // Event 50 heat 5 lies among the running heats, just after a block of combined rounds; bib
    // 42 is an even entry, a man's, and no licence number is 42.
    MeetPlan big{QStringLiteral("Generated 1,000-heat meet"),
                 generated.competitionId(),
                 {50, 1, 5, {}},
                 "42",
                 "M",
                 {BenchMeet::kLongHeatEvent, 1, BenchMeet::kLongHeatNumber, {}}};
    QList<HeatRef> trafficHeats;
    bool ready = loadHeatEntries(database, big.competitionId, big.heat, error) &&
                 loadHeatEntries(database, big.competitionId, big.longHeat, error);
    for (int i = 0; ready && i < settings.memoryHeats; ++i) {
        HeatRef heat{1 + i / BenchMeet::kHeatsPerRunningEvent,
                     1,
                     1 + i % BenchMeet::kHeatsPerRunningEvent,
                     {}};
        ready = loadHeatEntries(database, big.competitionId, heat, error);
        trafficHeats << heat;
    }

    int status = 0;
    if (!ready) {
        std::fprintf(stderr, "linebench: generated meet: %s\n", qPrintable(error));
        status = 1;
    } else {
        if (settings.parts.contains(QStringLiteral("requests"))) {
            for (const MeetPlan &plan : {demo, big}) {
                if (!measureRequests(settings, launcher, plan, log, trips, roundTrip))
                    status = 1;
            }
        }
        if (settings.parts.contains(QStringLiteral("startup")) &&
            !measureStartUp(settings, launcher, demo.competitionId))
            status = 1;
        if (settings.parts.contains(QStringLiteral("memory")) &&
            !measureMemory(settings, launcher, big, trafficHeats))
            status = 1;
    }
    generated.remove();
    return status;
}
