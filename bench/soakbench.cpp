// The bridge over a long run, and how fast it answers.
//
// Soak: a headless bridge answers many requests on the generated 1,000-heat meet, once on a
// pseudo-terminal and once on a TCP line, and its resident memory (VmRSS of /proc/PID/status) is
// taken after request 1,000 and after the last; the difference should stay within 1 MB. The
// requests mix every code the timing software sends (navigation, start lists, athlete look-ups,
// the schedule, next-event notices, results tables of 8 and 40 lines as RFL and REM, WHM, HFL,
// SFM), with now and then a results table for a heat the meet does not have, which goes to the
// results journal, followed by a resend of every waiting entry through the status page
// (POST /journal/resend with its token; the entries fail again, since the heat stays missing, so
// they stay few and the journal grows by one entry each time); and the timing software's files:
// a results file (.lif) dropped into the results folder now and then, and the input files
// (lynx.sch, lynx.evt, lynx.ppl) the bridge writes into the input folder at start and whenever
// the meet data changed.
//
// Throughput: requests on the TCP line one at a time, each sent when the last one's reply has
// come (the timing software never has two requests out either), a start list each time, and
// beside it the database's own floor: "SELECT 1" round trips per second over one libpq
// connection to the same server from the same namespace.
//
// bench/run-all.sh runs this in a network namespace of its own beside the throwaway database
// server: the bridge listens and serves its status page on that namespace's loopback only.

#include "benchmeet.h"
#include "benchoptions.h"
#include "lastround.h"
#include "lineplan.h"
#include "support/bridgeline.h"
#include "support/freeport.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kReplyTimeoutMs = 30000;
constexpr int kFirstSampleAt = 1000;
constexpr qint64 kMemoryTargetKb = 1024;
// The token the status page takes for a resend: a settings file of the run's own holds it.
constexpr char kToken[] = "soak-bench-token-7f3e";
// Every this many cycles (about ten requests each): the schedule; a results file; a journalled
// body and a resend.
constexpr int kScheduleEvery = 10;
constexpr int kLongTableEvery = 20;
constexpr int kFileEvery = 25;
constexpr int kResendEvery = 50;

qint64 statusKilobytes(qint64 pid, const char *field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The timing software's end of the line, on a pseudo-terminal or TCP.
class SoakLine
{
public:
    virtual ~SoakLine() = default;
    virtual bool start(const QStringList &arguments, const QProcessEnvironment &environment,
                       const QString &logFile) = 0;
    // Sends the packets and waits for one reply packet.
    virtual BridgeLine::Exchange ask(const QByteArray &packets) = 0;
    virtual qint64 pid() const = 0;
    virtual const char *name() const = 0;
};

class PtyLine : public SoakLine
{
public:
    bool start(const QStringList &arguments, const QProcessEnvironment &environment,
               const QString &logFile) override
    {
        BridgeLine::Launch launch(QString(), arguments, BridgeLine::Network::Shared, environment);
        launch.program = program;
        launch.logFile = logFile;
        return line.start(launch, 60000);
    }
    BridgeLine::Exchange ask(const QByteArray &packets) override
    {
        return line.timedExchange(packets, kReplyTimeoutMs);
    }
    qint64 pid() const override { return line.pid(); }
    const char *name() const override { return "pseudo-terminal"; }

    QString program;

private:
    BridgeLine line;
};

class TcpLine : public SoakLine
{
public:
    ~TcpLine() override
    {
        socket.abort();
        if (bridge.state() != QProcess::NotRunning) {
            bridge.terminate();
            if (!bridge.waitForFinished(10000))
                bridge.kill();
            bridge.waitForFinished(5000);
        }
    }

    bool start(const QStringList &arguments, const QProcessEnvironment &environment,
               const QString &logFile) override
    {
        port = freeLoopbackPort();
        if (port == 0 || !files.isValid())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Folders of its own, as BridgeLine gives its bridges: nothing of the user's is read.
        for (const char *variable :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = files.filePath(QLatin1String(variable));
            if (!QDir().mkpath(path) ||
                !QFile::setPermissions(path,
                                       QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                return false;
            env.insert(QLatin1String(variable), path);
        }
        const QStringList keys = environment.keys();
        for (const QString &key : keys)
            env.insert(key, environment.value(key));
        bridge.setProcessEnvironment(env);
        bridge.setStandardInputFile(QProcess::nullDevice());
        bridge.setStandardOutputFile(logFile, QIODevice::Append);
        bridge.setStandardErrorFile(logFile, QIODevice::Append);
        bridge.start(program, QStringList{QStringLiteral("--listen"),
                                          QStringLiteral("127.0.0.1:%1").arg(port)} +
                                  arguments);
        if (!bridge.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000 && bridge.state() == QProcess::Running) {
            socket.abort();
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(1000) && ask(kWhoAreYou).reply == kWhoIAm)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    BridgeLine::Exchange ask(const QByteArray &packets) override
    {
        BridgeLine::Exchange exchange;
        kept.clear();
        socket.readAll();
        socket.write(packets);
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(kReplyTimeoutMs))
                return exchange;
        }
        const auto since = BridgeLine::Clock::now();
        const auto deadline = since + std::chrono::milliseconds(kReplyTimeoutMs);
        while (!kept.contains('\x04')) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - BridgeLine::Clock::now());
            if (left.count() <= 0 || !socket.waitForReadyRead(int(left.count())))
                return exchange;
            kept += socket.readAll();
        }
        exchange.answered = true;
        exchange.milliseconds =
            std::chrono::duration<double, std::milli>(BridgeLine::Clock::now() - since).count();
        exchange.reply = kept.left(kept.indexOf('\x04') + 1);
        return exchange;
    }

    qint64 pid() const override { return bridge.processId(); }
    const char *name() const override { return "TCP"; }

    QString program;

private:
    QTemporaryDir files;
    QProcess bridge;
    QTcpSocket socket;
    QByteArray kept;
    quint16 port = 0;
};

// POST /journal/resend with the token; true when the page took it (202).
bool askResend(quint16 statusPort)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, statusPort);
    if (!socket.waitForConnected(5000))
        return false;
    const QByteArray body = "{}";
    socket.write("POST /journal/resend HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                 QByteArray(kToken) +
                 "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    while (!answer.contains("\r\n") && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    return answer.startsWith("HTTP/1.1 202");
}

// A results file as the timing software writes it for a heat: a header of 13 fields and a line
// of 15 fields per result.
QByteArray lifFor(const HeatRef &heat, int round)
{
    QByteArray text = heat.numbers() + ",Bench race,+0.3,m/s,,,,,,,\r\n";
    int place = 0;
    for (const HeatEntry &entry : heat.entries) {
        ++place;
        text += QByteArray::number(place) + ',' + entry.bib + ',' + QByteArray::number(entry.lane) +
                ",Runner,Bench,Bench club," +
                QByteArray::number(10.50 + place * 0.05 + round * 0.01, 'f', 2) + ",,,,,,,,\r\n";
    }
    return text;
}

struct SoakSettings
{
    QString bridge;
    MeetDbEnv env;
    int competitionId = 0;
    int requests = 10000;
    QList<HeatRef> heats;
    HeatRef longHeat;
    LastRound lastRound;
    // The benchmark's own connection, which changes the meet data now and then.
    MeetDatabase *database = nullptr;
};

struct SoakOutcome
{
    qint64 rssAtFirstSample = -1;
    qint64 rssAtEnd = -1;
    int requests = 0;
    int wrong = 0;
    int resends = 0;
    int resendsRefused = 0;
    int filesDropped = 0;
    int filesStored = 0;
    int inputWrites = 0;
    double seconds = 0;
};

// The log's "results file NAME stored", one for each file stored.
int filesStored(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int stored = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.contains("results file ") && line.endsWith(" stored"))
            ++stored;
    }
    return stored;
}

// The log's "wrote lynx.sch, lynx.evt, ... for N heats" that name the file.
int logLines(const QString &path, const QByteArray &file)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    int written = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.contains("wrote ") && line.contains(file))
            ++written;
    }
    return written;
}

// The headless bridge on the generated meet, with a journal in the run's folder.
QStringList bridgeArguments(const SoakSettings &settings, const QTemporaryDir &dir)
{
    return {
        QStringLiteral("--headless"),
        QStringLiteral("--no-discovery"),
        QStringLiteral("--database"),
        QStringLiteral("%1:%2").arg(settings.env.host).arg(settings.env.port),
        QStringLiteral("--competition"),
        QString::number(settings.competitionId),
        QStringLiteral("--results-journal"),
        dir.filePath(QStringLiteral("journal.txt")),
    };
}

bool soak(const SoakSettings &settings, SoakLine &line, SoakOutcome &outcome)
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("lynx-in"));
    const QString output = dir.filePath(QStringLiteral("lynx-out"));
    const QString log = dir.filePath(QStringLiteral("bridge.log"));
    const QString ini = dir.filePath(QStringLiteral("hytekbridge.ini"));
    const quint16 statusPort = freeLoopbackPort();
    QFile settingsFile(ini);
    if (!QDir().mkpath(input) || !QDir().mkpath(output) || statusPort == 0 ||
        !settingsFile.open(QIODevice::WriteOnly) ||
        settingsFile.write(QByteArray("[status]\ntoken=") + kToken + '\n') < 0)
        return false;
    settingsFile.close();

    QProcessEnvironment environment = settings.env.bridgeLogin();
    environment.insert(QStringLiteral("HYTEKBRIDGE_CONFIG"), ini);
    const QStringList arguments =
        bridgeArguments(settings, dir) +
        QStringList{
            QStringLiteral("--lynx-input"),    input,
            QStringLiteral("--lynx-output"),   output,
            QStringLiteral("--status-listen"), QStringLiteral("127.0.0.1:%1").arg(statusPort),
        };
    if (!line.start(arguments, environment, log)) {
        std::fprintf(stderr, "soakbench: the bridge on the %s did not answer; its log:\n%s\n",
                     line.name(), qPrintable(QString::fromLocal8Bit([&] {
                         QFile file(log);
                         return file.open(QIODevice::ReadOnly) ? file.readAll().right(3000)
                                                               : QByteArray();
                     }())));
        return false;
    }

    const auto ask = [&](const QByteArray &packets, const QByteArray &code, int packetCount = 1) {
        const BridgeLine::Exchange got = line.ask(packets);
        outcome.requests += packetCount;
        if (!got.answered || replyCode(got.reply) != code)
            ++outcome.wrong;
        if (outcome.rssAtFirstSample < 0 && outcome.requests >= kFirstSampleAt)
            outcome.rssAtFirstSample = statusKilobytes(line.pid(), "VmRSS");
    };
    // As the meet-management system does during a meet: a name corrected, so that the input
    // files differ from what is in the folder at the bridge's next look (every 30 s).
    const auto changeMeetData = [&](int cycle, const HeatEntry &athlete) {
        settings.database->run(
            QByteArray("UPDATE athletes SET firstname = $1 WHERE id = (SELECT athlete FROM "
                       "competitors WHERE competition = $2 AND bib = $3)"),
            {QStringLiteral("Bench%1").arg(cycle), settings.competitionId,
             QString::fromLatin1(athlete.bib)},
            MeetDatabase::Effect::Writes);
    };
    const HeatRef missing{999, 1, 1, settings.heats.first().entries};

    QElapsedTimer elapsed;
    elapsed.start();
    for (int cycle = 0; outcome.requests < settings.requests; ++cycle) {
        const HeatRef &heat = settings.heats.at(cycle % settings.heats.size());
        const HeatEntry &athlete = heat.entries.at(cycle % heat.entries.size());
        if (cycle % kScheduleEvery == 0) {
            ask(request("SCM", {}), "SCR");
            ask(request("SRQ", "0,0,0,+"), "SRP");
        }
        ask(request("SRQ", heat.numbers() + ",+"), "SRP");
        ask(request("SLM", heat.numbers() + ",0,1"), "SLR");
        ask(request("IDM", athlete.bib + ',' + athlete.gender), "IDR");
        ask(request("IRQ", athlete.gender + athlete.bib), "IRP");
        ask(request("NXE", heat.numbers()) + kWhoAreYou, "WHR", 2);
        ask(request("RFL", resultsBody(heat, true)), "ROK");
        ask(request("REM", resultsBody(heat, false)), "RER");
        ask(kWhoAreYou, "WHR");
        ask(kPing, "HMM");
        ask(request("SFM", {}), "SFR");
        if (cycle % kLongTableEvery == kLongTableEvery - 1) {
            ask(request("RFL", resultsBody(settings.longHeat, true)), "ROK");
            ask(request("REM", resultsBody(settings.longHeat, false)), "RER");
        }
        if (cycle % kScheduleEvery == kScheduleEvery - 1)
            changeMeetData(cycle, athlete);
        if (cycle % kFileEvery == kFileEvery - 1) {
            // A name of its own for each: a file written again before its first version was
            // stored (2 s unchanged) would be stored once for two drops.
            QFile file(output + QStringLiteral("/Bench race %1 heat %2 (%3).lif")
                                    .arg(heat.event)
                                    .arg(heat.heat)
                                    .arg(cycle));
            if (file.open(QIODevice::WriteOnly) && file.write(lifFor(heat, cycle)) > 0)
                ++outcome.filesDropped;
        }
        if (cycle % kResendEvery == kResendEvery - 1) {
            // No reply: the body goes to the journal; the WHR behind it says it is done.
            ask(request("RFL", resultsBody(missing, true)) + kWhoAreYou, "WHR", 2);
            if (askResend(statusPort))
                ++outcome.resends;
            else
                ++outcome.resendsRefused;
        }
    }
    outcome.rssAtEnd = statusKilobytes(line.pid(), "VmRSS");
    outcome.seconds = elapsed.elapsed() / 1000.0;
    // The last file waits for its size and time to stay the same over a poll (2 s).
    QElapsedTimer storing;
    storing.start();
    while (storing.elapsed() < 15000 && filesStored(log) < outcome.filesDropped)
        QThread::msleep(200);
    outcome.filesStored = filesStored(log);
    outcome.inputWrites = logLines(log, "lynx.evt");
    return true;
}

bool runSoak(const SoakSettings &settings, SoakLine &line, const char *key)
{
    SoakOutcome outcome;
    if (!soak(settings, line, outcome))
        return false;
    const LastRound &last = settings.lastRound;
    const QString prefix = QStringLiteral("soak.") + QLatin1String(key);
    const qint64 growth = outcome.rssAtEnd - outcome.rssAtFirstSample;
    std::printf("\n%s line: %d requests in %.1f s (%d answered wrongly or not at all); %d .lif "
                "files dropped, %d stored; lynx.evt written %d times (at start, then after a "
                "change of the meet data, looked for every 30 s); %d resends of the journal (%d "
                "refused)\n",
                line.name(), outcome.requests, outcome.seconds, outcome.wrong, outcome.filesDropped,
                outcome.filesStored, outcome.inputWrites, outcome.resends, outcome.resendsRefused);
    LastRound::printFigureHeader("  VmRSS of hytekbridge --headless, kB");
    last.printFigure(prefix + QStringLiteral(".rss_1000_kb"),
                     QStringLiteral("  after request %1").arg(kFirstSampleAt),
                     double(outcome.rssAtFirstSample), 0, QString());
    last.printFigure(prefix + QStringLiteral(".rss_end_kb"),
                     QStringLiteral("  after request %1").arg(outcome.requests),
                     double(outcome.rssAtEnd), 0, QString());
    last.printFigure(
        prefix + QStringLiteral(".growth_kb"), QStringLiteral("  growth"), double(growth), 0,
        QStringLiteral("<= %1 kB: %2")
            .arg(kMemoryTargetKb)
            .arg(growth <= kMemoryTargetKb ? QStringLiteral("ok") : QStringLiteral("OVER")));
    return outcome.wrong == 0 && outcome.resendsRefused == 0;
}

// "SELECT 1" round trips per second over one libpq connection: the most any request that needs
// the database could reach.
double databaseFloor(const MeetDbEnv &env, int roundTrips)
{
    const QByteArray info = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password=%5")
                                .arg(env.host)
                                .arg(env.port)
                                .arg(env.database, env.user, env.password)
                                .toUtf8();
    PGconn *connection = PQconnectdb(info.constData());
    if (PQstatus(connection) != CONNECTION_OK) {
        std::fprintf(stderr, "soakbench: %s", PQerrorMessage(connection));
        PQfinish(connection);
        return 0;
    }
    QElapsedTimer timer;
    timer.start();
    int done = 0;
    for (; done < roundTrips; ++done) {
        PGresult *result = PQexec(connection, "SELECT 1");
        const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        if (!ok)
            break;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    PQfinish(connection);
    return done == roundTrips && seconds > 0 ? done / seconds : 0;
}

bool runThroughput(const SoakSettings &settings, int requests)
{
    QTemporaryDir dir;
    TcpLine line;
    line.program = settings.bridge;
    QProcessEnvironment environment = settings.env.bridgeLogin();
    environment.insert(QStringLiteral("HYTEKBRIDGE_CONFIG"),
                       dir.filePath(QStringLiteral("none.ini")));
    const QStringList arguments = bridgeArguments(settings, dir);
    // The bridge logs a line per request; to a file, as the soak's bridges do.
    if (!line.start(arguments, environment, dir.filePath(QStringLiteral("bridge.log")))) {
        std::fprintf(stderr, "soakbench: the bridge on TCP did not answer\n");
        return false;
    }
    const QByteArray slm = request("SLM", settings.heats.first().numbers() + ",0,1");
    line.ask(slm); // its statement prepared, as on every later request
    int wrong = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < requests; ++i) {
        const BridgeLine::Exchange got = line.ask(slm);
        if (!got.answered || replyCode(got.reply) != "SLR")
            ++wrong;
    }
    const double perSecond = requests / (timer.nsecsElapsed() / 1e9);
    const double floor = databaseFloor(settings.env, requests);
    std::printf("\nThroughput: %d start lists (SLM %s) on the TCP line, one at a time (each sent "
                "once the last reply came), %d answered wrongly or not at all; the database's "
                "floor: as many \"SELECT 1\" round trips over one libpq connection\n",
                requests, settings.heats.first().numbers().constData(), wrong);
    LastRound::printFigureHeader("  per second");
    const LastRound &last = settings.lastRound;
    last.printFigure(QStringLiteral("throughput.slm_per_s"), QStringLiteral("  answers"), perSecond,
                     0, QStringLiteral("(beside the floor)"));
    last.printFigure(QStringLiteral("throughput.select1_per_s"),
                     QStringLiteral("  SELECT 1 round trips (the floor)"), floor, 0, QString());
    last.printFigure(QStringLiteral("throughput.share_of_floor"),
                     QStringLiteral("  answers as a share of the floor"),
                     floor > 0 ? perSecond / floor : 0, 2, QString());
    return wrong == 0 && floor > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The bridge's memory over a long run, and its throughput."));
    parser.addHelpOption();
    const BenchOptions common;
    parser.addOptions(common.all());
    const QCommandLineOption requestsOption(QStringLiteral("requests"),
                                            QStringLiteral("Requests per line (10000)."),
                                            QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption throughputOption(
        QStringLiteral("throughput"),
        QStringLiteral("Requests for the throughput (100000; 0: none)."), QStringLiteral("N"),
        QStringLiteral("100000"));
    parser.addOptions({requestsOption, throughputOption});
    parser.process(app);

    SoakSettings settings;
    settings.bridge = parser.value(common.bridge);
    settings.requests = parser.value(requestsOption).toInt();
    const int throughput = parser.value(throughputOption).toInt();
    settings.lastRound = common.lastRoundOf(parser);
    if (settings.bridge.isEmpty() || !parser.isSet(common.env) ||
        settings.requests <= kFirstSampleAt || throughput < 0) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("hytekbridge.*.debug=false"));
    settings.env = common.serverOf(parser);
    if (!settings.env.isAvailable()) {
        std::fprintf(stderr, "soakbench: %s\n", qPrintable(settings.env.why));
        return 1;
    }
    const std::unique_ptr<MeetDatabase> connection =
        openBenchConnection(settings.env, settings.env.host, settings.env.port);
    if (!connection) {
        std::fprintf(stderr, "soakbench: cannot connect to the database\n");
        return 1;
    }
    BenchMeet meet(*connection);
    if (!meet.create()) {
        std::fprintf(stderr, "soakbench: generating the meet failed: %s\n",
                     qPrintable(meet.error()));
        return 1;
    }
    settings.competitionId = meet.competitionId();
    settings.database = connection.get();
    // A hundred running heats to go round (events 1 to 10), and the long race's heat.
    QString error;
    bool ready = true;
    for (int i = 0; ready && i < 100; ++i) {
        HeatRef heat{1 + i / BenchMeet::kHeatsPerRunningEvent,
                     1,
                     1 + i % BenchMeet::kHeatsPerRunningEvent,
                     {}};
        ready = loadHeatEntries(*connection, settings.competitionId, heat, error);
        settings.heats << heat;
    }
    settings.longHeat = {BenchMeet::kLongHeatEvent, 1, BenchMeet::kLongHeatNumber, {}};
    ready = ready && loadHeatEntries(*connection, settings.competitionId, settings.longHeat, error);
    int status = 0;
    if (!ready) {
        std::fprintf(stderr, "soakbench: generated meet: %s\n", qPrintable(error));
        status = 1;
    } else {
        std::printf("Memory over %d requests a line on the generated 1,000-heat meet (competition "
                    "%d), with the timing software's folders and the status page; VmRSS after "
                    "request %d and after the last; target: growth within %lld kB.\nEvery %d "
                    "cycles of about ten requests a results table for a missing heat is "
                    "journalled and every waiting entry resent through the status page; every %d "
                    "cycles a .lif file is dropped into the results folder; every %d cycles an "
                    "athlete's name changes in the meet database.\n",
                    settings.requests, settings.competitionId, kFirstSampleAt, kMemoryTargetKb,
                    kResendEvery, kFileEvery, kScheduleEvery);
        PtyLine pty;
        pty.program = settings.bridge;
        if (!runSoak(settings, pty, "pty"))
            status = 1;
        TcpLine tcp;
        tcp.program = settings.bridge;
        if (!runSoak(settings, tcp, "tcp"))
            status = 1;
        if (throughput > 0 && !runThroughput(settings, throughput))
            status = 1;
    }
    meet.remove();
    return status;
}
