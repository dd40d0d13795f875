// Several finish lines on one meet database, and a failover under one: results tables stored per
// second and their answer times (median, 99th percentile) with 1, 2, 4 and 8 real bridges storing
// at once on one database, and the time from a standby's promotion to the first result stored on
// it, over a few failovers (the primary killed with SIGKILL, the standby promoted with pg_ctl).
//
// It starts its own PostgreSQL primary with a streaming standby (synchronous replication, as the
// README advises) for each part, and its bridges listen on loopback ports: run it in a network
// namespace of its own (bench/failover-run.sh does). The bridge is the one built beside it.
//
//   tests/support/in-netns.sh build/bench/failoverbench [--tables N] [--failovers N]

#include "support/freeport.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"
#include "support/privatenetwork.h"
#include "support/tcpbridge.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Passed to every bridge as --competition; the query in loadHeats names competition 2 literally,
// so both must change together.
constexpr int kCompetition = 2;

struct Heat
{
    int id = 0;
    QByteArray numbers; // "event,round,heat"
    QList<QByteArray> bibs;
};

// Runs one query for the heats and then one more per heat. Only heats with at least one
// participant whose bib is all digits are kept, ordered by id. Each heat's bibs are those with
// participants_seqno 1 and an all-digit bib, in participations_id order. numbers is built by the
// SQL concatenation of the event, round and heat seqnos, for example "1,1,1".
QList<Heat> loadHeats(MeetDatabase &db)
{
    QList<Heat> heats;
    const SqlResult rows = db.run(QStringLiteral(
        "SELECT h.id, e.seqno || ',' || r.seqno || ',' || h.seqno FROM heats h JOIN rounds r ON "
        "r.id = h.round JOIN events e ON e.id = r.event WHERE e.competition = 2 AND EXISTS "
        "(SELECT 1 FROM _participants p WHERE p.participations_heat = h.id AND "
        "p.competitors_bib ~ '^[0-9]+$') ORDER BY h.id"));
    for (const QVariantList &row : rows.rows) {
        Heat heat;
        heat.id = row.at(0).toInt();
        heat.numbers = row.at(1).toString().toLatin1();
        const SqlResult bibs = db.run(
            QStringLiteral("SELECT competitors_bib FROM _participants WHERE participations_heat = "
                           "$1 AND participants_seqno = 1 AND competitors_bib ~ '^[0-9]+$' ORDER "
                           "BY participations_id"),
            {heat.id});
        for (const QVariantList &bib : bibs.rows)
            heat.bibs << bib.at(0).toString().toLatin1();
        heats << heat;
    }
    return heats;
}

// The body is the heat header followed by one CR-separated line per bib:
// "place,bib,,Last,First,Team,time". The time in hundredths is t = 1000 + number*10 + i, so it
// grows with each send of the same heat. For example, number 3 and i 2 give t = 1032, written
// "10.32". For i 5 with number 0, t = 1005, and rightJustified pads 5 to "05", giving "10.05".
QByteArray rflBody(const Heat &heat, int number)
{
    QByteArray body = heat.numbers + ",Bench,,AUTO,12:00:00";
    for (int i = 0; i < heat.bibs.size(); ++i) {
        const int t = 1000 + number * 10 + i;
        body += '\r' + QByteArray::number(i + 1) + ',' + heat.bibs.at(i) + ",,Last,First,Team," +
                QByteArray::number(t / 100) + '.' +
                QByteArray::number(t % 100).rightJustified(2, '0');
    }
    return body;
}

// A bridge on a TCP line of its own and the test's end of it, which sends the next body when the
// last one is answered, as the timing software does.
struct Line
{
    TcpBridge bridge;
    QTcpSocket socket;
    QByteArray received;
    QElapsedTimer sentAt;
    bool waiting = false;

    // Binds the bridge to a freshly chosen loopback port and gives it the database login, with a 2
    // s connect timeout, in its settings text. Then it keeps trying to connect for up to 10 s, 1 s
    // per attempt with 50 ms between attempts, because the bridge may not be listening yet.
    // abort() resets the socket so the next connectToHost starts clean.
    bool start(const QString &servers, const MeetDbEnv &login, const QString &journal)
    {
        const quint16 port = freeLoopbackPort();
        const QByteArray settings = TcpBridge::shortPauses() +
                                    "[database]\nuser=" + login.user.toUtf8() +
                                    "\npassword=" + login.password.toUtf8() +
                                    "\nname=" + login.database.toUtf8() + "\nconnect_timeout=2\n";
        if (!bridge.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                           QStringLiteral("--database"), servers, QStringLiteral("--competition"),
                           QString::number(kCompetition), QStringLiteral("--results-journal"),
                           journal},
                          settings))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(1000))
                return true;
            socket.abort();
            QThread::msleep(50);
        }
        return false;
    }

    // A ping follows the RFL, so the ping's reply marks the end of whatever the bridge answers to
    // the table. received is cleared so answer() only sees this exchange's bytes.
    void send(const QByteArray &body)
    {
        received.clear();
        waiting = true;
        sentAt.start();
        socket.write(request("RFL", body) + kPing);
    }

    // The answer once the ping's reply has come: true for ROK.
    std::optional<bool> answer()
    {
        // Bytes accumulate across readyRead calls, since one answer can arrive in several pieces.
        // A table that got a non-ROK reply, or none before the ping's reply, yields false.
        received += socket.readAll();
        if (!received.endsWith(kPingReply))
            return std::nullopt;
        waiting = false;
        return received.startsWith(reply("ROK", {}, true));
    }
};

// Nearest rank with rounding. The vector is taken by value so sorting leaves the caller's copy
// alone. With 200 values and 0.99, the index is 0.99*199 + 0.5 = 197.51, truncated to 197. With 4
// values and 0.5, it is index 2, the upper middle. An empty vector gives 0.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at =
        std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[at];
}

// Makes commits wait for any one standby, reloads the configuration, and then polls every 100 ms
// for up to 60 s. It stops when exactly one replication connection reports sync_state 'sync'. A
// failed query counts as not yet synchronous.
bool startPair(OwnMeetServer &primary, OwnStandby &standby)
{
    if (!primary.start() || !standby.start(primary))
        return false;
    adminSql(primary.env(), QStringLiteral("ALTER SYSTEM SET synchronous_commit = 'on'"));
    adminSql(primary.env(), QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = '*'"));
    adminSql(primary.env(), QStringLiteral("SELECT pg_reload_conf()"));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        if (adminSql(primary.env(),
                     QStringLiteral("SELECT count(*) FROM pg_stat_replication WHERE sync_state = "
                                    "'sync'"))
                .value_or(QString()) == QLatin1String("1"))
            return true;
        QThread::msleep(100);
    }
    return false;
}

// n bridges, each storing `tables` results tables one after the other, all at once.
bool throughput(int bridges, int tables, const QList<Heat> &heats, const MeetDbEnv &env,
                const QString &folder)
{
    // Each Line holds a QTcpSocket, a QObject that cannot be copied or moved, so the vector owns
    // the lines through pointers.
    std::vector<std::unique_ptr<Line>> lines;
    for (int b = 0; b < bridges; ++b) {
        lines.push_back(std::make_unique<Line>());
        if (!lines.back()->start(env.serverText(), env,
                                 folder + QStringLiteral("/t%1-%2.journal").arg(bridges).arg(b))) {
            std::fprintf(stderr, "failoverbench: bridge %d did not start\n", b);
            return false;
        }
    }
    std::vector<double> answers;
    std::vector<int> sent(size_t(bridges), 0);
    int failed = 0;
    int done = 0;
    QEventLoop loop;
    QElapsedTimer total;
    total.start();
    for (int b = 0; b < bridges; ++b) {
        Line *line = lines[size_t(b)].get();
        // Each bridge its own heats, so that the figures are those of separate finish lines.
        const auto next = [&, b, line] {
            // Bridge b sends heats b, b+n, b+2n and so on, modulo the heat count, where n is the
            // bridge count. With 4 bridges, bridge 1 sends heats 1, 5, 9 and so on, so within the
            // first pass through the heats no two bridges send the same heat.
            const Heat &heat = heats.at((b + bridges * sent[size_t(b)]) % heats.size());
            line->send(rflBody(heat, sent[size_t(b)]));
            ++sent[size_t(b)];
        };
        // A partial answer returns early and the next readyRead resumes it. A table not stored is
        // counted in failed but does not stop that bridge. A bridge counts as done only after
        // sending all its tables, and the loop ends when every bridge is done.
        QObject::connect(&line->socket, &QTcpSocket::readyRead, &loop, [&, b, line, next] {
            const std::optional<bool> stored = line->answer();
            if (!stored)
                return;
            answers.push_back(double(line->sentAt.nsecsElapsed()) / 1e6);
            if (!*stored)
                ++failed;
            if (sent[size_t(b)] < tables)
                next();
            else if (++done == bridges)
                loop.quit();
        });
        next();
    }
    // A ten-minute cap. If it ends the loop, done stays below bridges, the figures printed so far
    // cover only what was answered, and main exits with 1.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    // stored_per_s counts only ROK answers, over the wall time until the last bridge finished.
    std::printf("bridges=%d tables=%zu stored_per_s=%.1f answer_median_ms=%.2f "
                "answer_p99_ms=%.2f not_stored=%d\n",
                bridges, answers.size(), double(answers.size() - size_t(failed)) / seconds,
                percentile(answers, 0.5), percentile(answers, 0.99), failed);
    std::fflush(stdout);
    return done == bridges;
}

// One failover under one bridge that sends a table every 100 ms: the milliseconds from the
// promotion's start to the first table acknowledged as stored.
std::optional<double> failover(const QString &folder, int round)
{
    OwnMeetServer primary;
    OwnStandby standby;
    if (!startPair(primary, standby))
        return std::nullopt;
    std::unique_ptr<MeetDatabase> db = primary.env().openDatabase();
    if (!db)
        return std::nullopt;
    const QList<Heat> heats = loadHeats(*db);
    db.reset();
    Line line;
    // The bridge gets both servers separated by a comma, primary first, and the primary's login
    // for both.
    if (!line.start(primary.env().serverText() + QLatin1Char(',') + standby.env().serverText(),
                    primary.env(), folder + QStringLiteral("/f%1.journal").arg(round)))
        return std::nullopt;

    int number = 0;
    // Waits for up to 10 s in 100 ms slices. It returns false on a timeout and on an answer other
    // than ROK.
    const auto exchange = [&]() -> bool {
        line.send(rflBody(heats.at(number % heats.size()), number));
        ++number;
        QElapsedTimer waited;
        waited.start();
        std::optional<bool> stored;
        while (!(stored = line.answer()) && waited.elapsed() < 10000)
            line.socket.waitForReadyRead(100);
        return stored.value_or(false);
    };
    // Five tables are stored while the primary is up; their outcomes are not checked.
    for (int i = 0; i < 5; ++i)
        exchange();
    // After the kill, five more tables go out 100 ms apart while no standby has been promoted yet.
    // Each of these can take up to the full 10 s wait.
    killServer(primary.env().dataDir);
    for (int i = 0; i < 5; ++i) {
        exchange();
        QThread::msleep(100);
    }
    // The clock starts before pg_ctl, so pg_ctl_promote_ms is pg_ctl's own time and the
    // first-stored figure includes it.
    QElapsedTimer sincePromotion;
    sincePromotion.start();
    if (!standby.promote())
        return std::nullopt;
    const double promoteMs = double(sincePromotion.nsecsElapsed()) / 1e6;
    // Tables are retried 100 ms apart for 30 s. Because each exchange can wait 10 s, the last
    // attempt may end past the 30 s mark.
    while (sincePromotion.elapsed() < 30000) {
        if (exchange()) {
            const double ms = double(sincePromotion.nsecsElapsed()) / 1e6;
            std::printf("failover=%d pg_ctl_promote_ms=%.0f promotion_to_first_stored_ms=%.0f\n",
                        round, promoteMs, ms);
            std::fflush(stdout);
            return ms;
        }
        QThread::msleep(100);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption tablesOption(QStringLiteral("tables"),
                                          QStringLiteral("Tables each bridge stores."),
                                          QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption failoversOption(QStringLiteral("failovers"),
                                             QStringLiteral("Failovers to time."),
                                             QStringLiteral("N"), QStringLiteral("3"));
    parser.addOptions({tablesOption, failoversOption});
    parser.addHelpOption();
    parser.process(app);
    QString why;
    // Exits with 77, here and when no pair can be started, rather than with 1, which is kept for a
    // measurement that failed.
    if (!inPrivateNetworkNamespace(&why)) {
        std::fprintf(stderr, "failoverbench: %s\n", qPrintable(why));
        return 77;
    }
    QTemporaryDir folder;

    {
        // This scope ends before the failover rounds, so this pair goes out of scope before each
        // round starts a pair of its own.
        OwnMeetServer primary;
        OwnStandby standby;
        if (!startPair(primary, standby)) {
            std::fprintf(stderr, "failoverbench: no primary with a standby could be started\n");
            return 77;
        }
        std::unique_ptr<MeetDatabase> db = primary.env().openDatabase();
        const QList<Heat> heats = db ? loadHeats(*db) : QList<Heat>();
        db.reset();
        std::printf("# results tables (RFL) stored on one primary with a synchronous standby\n");
        for (const int bridges : {1, 2, 4, 8}) {
            if (!throughput(bridges, parser.value(tablesOption).toInt(), heats, primary.env(),
                            folder.path()))
                return 1;
        }
    }

    std::printf("# failovers: primary killed (SIGKILL), standby promoted (pg_ctl promote)\n");
    std::vector<double> times;
    for (int round = 1; round <= parser.value(failoversOption).toInt(); ++round) {
        const std::optional<double> ms = failover(folder.path(), round);
        if (!ms) {
            std::fprintf(stderr, "failoverbench: failover %d: nothing was stored within 30 s\n",
                         round);
            return 1;
        }
        times.push_back(*ms);
    }
    std::printf("promotion_to_first_stored_ms median=%.0f max=%.0f over %zu failovers\n",
                percentile(times, 0.5), *std::max_element(times.begin(), times.end()),
                times.size());
    return 0;
}
