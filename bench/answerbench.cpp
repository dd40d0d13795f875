// Measures the meet answers on a generated meet: statements per request, time per request on
// the loopback link to the database server, and beside it the time the reply takes on the
// serial line at 9600 baud (10 bits per byte). Not a test: it prints figures and judges nothing.
//
// With --large it also generates the meet in its large size (5,000 heats, 40,000 competitors)
// and prints the full schedule answer, a start list and the timing software's lynx.evt (read
// from the database and encoded, as the bridge writes it) on both sizes side by side, against
// the target that the large meet takes at most twice as long, and the last round's figures.
//
//   answerbench CONNECTION_ENV [--iterations N] [--large] [--last-round FILE] [--record FILE]
//
// CONNECTION_ENV is the connection.env that tests/support/pg-cluster.sh writes; bench/run.sh
// starts such a throwaway cluster, runs this and stops it. The generated meet is added as a
// competition of its own and removed at the end; nothing else in the database is touched.

#include "answers/meetanswers.h"
#include "benchmeet.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "lastround.h"
#include "lynx/lynxencoding.h"
#include "lynx/lynxfiles.h"
#include "lynx/lynxmeetdata.h"
#include "protocol/hytekdispatcher.h"
#include "protocol/hytekpacket.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

struct NoResults : ResultsOperations
{
    bool processResults(const QString &, bool) override { return false; }
};

struct Request
{
    const char *label;
    const char *code;
    QByteArray body;
};

int usage()
{
    std::fprintf(
        stderr,
        "usage: answerbench CONNECTION_ENV [--iterations N] [--large] [--last-round FILE] "
        "[--record FILE]\n"
        "  CONNECTION_ENV    connection.env written by tests/support/pg-cluster.sh\n"
        "  --iterations N    requests of each kind to time (default 50)\n"
        "  --large           also the 5,000-heat meet, side by side with the 1,000-heat one\n"
        "  --last-round FILE the last round's figures (bench/last-round.txt)\n"
        "  --record FILE     append this run's figures to FILE\n");
    return 2;
}

// The larger meet may take at most this many times as long as the standard one.
constexpr double kScaleTarget = 2.0;

double medianMs(const std::function<bool()> &once, int iterations, bool &ok)
{
    ok = once(); // prepares the statements, as the bridge's first request does
    QList<double> times;
    for (int i = 0; i < iterations && ok; ++i) {
        QElapsedTimer timer;
        timer.start();
        ok = once();
        times << timer.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times.isEmpty() ? 0 : times.at(times.size() / 2);
}

// One meet's answers, for the side-by-side table.
class MeetUnderTest
{
public:
    MeetUnderTest(const MeetDbEnv &env, int competitionId)
        : db(env.settings()), files(forFiles(env.settings())), answers(context, db),
          dispatcher(answers, results)
    {
        context.competition = competitionId;
    }

    bool answer(const QByteArray &bytes)
    {
        const std::optional<HytekReply> reply = dispatcher.handle(bytes);
        return reply && !reply->body.isEmpty() && !reply->body.startsWith(QLatin1String("NOK"));
    }

    // Read and encoded as the bridge writes it into the timing software's input folder.
    bool eventFile()
    {
        const std::optional<LynxMeetData> data = readLynxMeetData(files, context);
        return data && !encodeLynxFile(lynxEventText(data->heats), LynxCodeSet::SingleByte,
                                       CodeSet::Windows1252)
                            .isEmpty();
    }

private:
    // The bridge reads the files' meet data on a connection of its own, with more time than a
    // request on the line has: the timing software does not wait for the files.
    static DatabaseSettings forFiles(DatabaseSettings settings)
    {
        settings.requestTimeoutMs = qMax(settings.requestTimeoutMs, 10000);
        return settings;
    }

    MeetChoice context;
    MeetDatabase db;
    MeetDatabase files;
    MeetAnswers answers;
    NoResults results;
    HytekDispatcher dispatcher;
};

bool compareSizes(const MeetDbEnv &env, int standardId, int iterations, const LastRound &last)
{
    // A connection of its own: each generated meet keeps its ids in a temporary table of its
    // connection's session.
    const std::unique_ptr<MeetDatabase> connection = openBenchConnection(env, env.host, env.port);
    if (!connection) {
        std::fprintf(stderr, "answerbench: cannot connect to %s:%d\n", qPrintable(env.host),
                     env.port);
        return false;
    }
    BenchMeet large(*connection, BenchMeet::kLarge);
    QElapsedTimer setup;
    setup.start();
    if (!large.create()) {
        std::fprintf(stderr, "answerbench: generating the large meet failed: %s\n",
                     qPrintable(large.error()));
        return false;
    }
    std::printf("\nGenerated large meet (competition %d) in %.1f s: %d heats, %d competitors\n",
                large.competitionId(), setup.elapsed() / 1000.0, BenchMeet::kLarge.heats(),
                BenchMeet::kLarge.entries);
    MeetUnderTest standard(env, standardId);
    MeetUnderTest big(env, large.competitionId());
    struct Row
    {
        const char *key;
        const char *label;
        std::function<bool(MeetUnderTest &)> once;
    };
    const QByteArray scm = request("SCM", {});
    const QByteArray slm = request("SLM", "50,1,5,0,1");
    const Row rows[] = {
        {"scm", "SCM full schedule", [&](MeetUnderTest &meet) { return meet.answer(scm); }},
        {"slm", "SLM 50,1,5,0,1 start list", [&](MeetUnderTest &meet) { return meet.answer(slm); }},
        {"lynx_evt", "lynx.evt read and encoded",
         [](MeetUnderTest &meet) { return meet.eventFile(); }},
    };
    std::printf("Median ms of %d; target: the %d-heat meet within %.0f times the %d-heat "
                "meet's time\n",
                iterations, BenchMeet::kLarge.heats(), kScaleTarget, BenchMeet::kStandard.heats());
    std::printf("%-28s %12s %12s %8s %8s %12s %12s\n", "", "1,000 heats", "5,000 heats", "ratio",
                "target", "last 5,000", "last ratio");
    bool allGood = true;
    for (const Row &row : rows) {
        bool okStandard = false, okLarge = false;
        const double standardMs =
            medianMs([&] { return row.once(standard); }, iterations, okStandard);
        const double largeMs = medianMs([&] { return row.once(big); }, iterations, okLarge);
        const double ratio = standardMs > 0 ? largeMs / standardMs : 0;
        const QString key = QStringLiteral("scale.") + QLatin1String(row.key);
        last.record(key + QStringLiteral(".standard_ms"), standardMs, 2);
        last.record(key + QStringLiteral(".large_ms"), largeMs, 2);
        last.record(key + QStringLiteral(".ratio"), ratio, 2);
        if (!okStandard || !okLarge) {
            std::printf("%-28s FAILED: no proper answer\n", row.label);
            allGood = false;
            continue;
        }
        std::printf("%-28s %12.2f %12.2f %8.2f %8s %12s %12s\n", row.label, standardMs, largeMs,
                    ratio, ratio <= kScaleTarget ? "ok" : "OVER",
                    qPrintable(last.value(key + QStringLiteral(".large_ms"))),
                    qPrintable(last.value(key + QStringLiteral(".ratio"))));
        std::fflush(stdout);
    }
    large.remove();
    return allGood;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    int iterations = 50;
    QString envFile;
    bool withLarge = false;
    QString lastRoundFile, recordFile;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--iterations") && i + 1 < arguments.size())
            iterations = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--large"))
            withLarge = true;
        else if (arguments[i] == QLatin1String("--last-round") && i + 1 < arguments.size())
            lastRoundFile = arguments[++i];
        else if (arguments[i] == QLatin1String("--record") && i + 1 < arguments.size())
            recordFile = arguments[++i];
        else if (envFile.isEmpty() && !arguments[i].startsWith(QLatin1Char('-')))
            envFile = arguments[i];
        else
            return usage();
    }
    if (envFile.isEmpty() || iterations < 1)
        return usage();

    // The figures go to stdout; the database log would only drown them.
    QLoggingCategory::setFilterRules(QStringLiteral("hytekbridge.*.debug=false"));
    qputenv("HYTEK_TEST_PG_ENV", envFile.toLocal8Bit());
    const MeetDbEnv env = MeetDbEnv::load();
    if (!env.isAvailable()) {
        std::fprintf(stderr, "answerbench: %s\n", qPrintable(env.why));
        return 1;
    }
    const std::unique_ptr<MeetDatabase> benchConnection =
        openBenchConnection(env, env.host, env.port);
    if (!benchConnection) {
        std::fprintf(stderr, "answerbench: cannot connect to %s:%d\n", qPrintable(env.host),
                     env.port);
        return 1;
    }

    BenchMeet meet(*benchConnection);
    QElapsedTimer setup;
    setup.start();
    if (!meet.create()) {
        std::fprintf(stderr, "answerbench: generating the meet failed: %s\n",
                     qPrintable(meet.error()));
        return 1;
    }
    std::printf("Generated meet (competition %d) in %.1f s: %d heats, %d combined-event rounds, "
                "%d entries, %d lanes a heat\n",
                meet.competitionId(), setup.elapsed() / 1000.0,
                BenchMeet::kRunningEvents * BenchMeet::kHeatsPerRunningEvent +
                    BenchMeet::kCombinedEvents * BenchMeet::kCombinedRounds,
                BenchMeet::kCombinedEvents * BenchMeet::kCombinedRounds, BenchMeet::kEntries,
                BenchMeet::kLanes);

    MeetChoice context;
    context.competition = meet.competitionId();
    MeetDatabase db(env.settings());
    MeetAnswers answers(context, db);
    NoResults results;
    HytekDispatcher dispatcher(answers, results);

    // Event 50 heat 5 lies among the running heats, just after a block of combined rounds
    // (combined event 6 sits after running event 50).
    const QList<Request> requests{
        {"SCM full schedule", "SCM", ""},
        {"SRQ 0,0,0,+ first heat", "SRQ", "0,0,0,+"},
        {"SRQ 0,0,0,- last heat", "SRQ", "0,0,0,-"},
        {"SRQ 50,1,10,+ next", "SRQ", "50,1,10,+"},
        {"SRQ 51,1,1,- previous", "SRQ", "51,1,1,-"},
        {"IDM 42,M", "IDM", "42,M"},
        {"IRQ M42", "IRQ", "M42"},
        {"SLM 50,1,5,0,1", "SLM", "50,1,5,0,1"},
    };

    std::printf("\n%-24s %10s %12s %12s %12s %12s\n", "request", "statements", "median ms",
                "mean ms", "reply bytes", "wire ms");
    int status = 0;
    for (const Request &asked : requests) {
        const QByteArray bytes = request(asked.code, asked.body);
        QByteArray wire;
        const auto once = [&] {
            const std::optional<HytekReply> reply = dispatcher.handle(bytes);
            wire = reply ? hytek::encodeReply(reply->code, reply->body, reply->withChecksum)
                         : QByteArray();
        };
        once(); // prepares the statements on the connection, as the bridge's first request does
        QList<double> times;
        const quint64 before = db.statementCount();
        for (int i = 0; i < iterations; ++i) {
            QElapsedTimer timer;
            timer.start();
            once();
            times << timer.nsecsElapsed() / 1e6;
        }
        const double statements = double(db.statementCount() - before) / iterations;
        std::sort(times.begin(), times.end());
        double sum = 0;
        for (double t : std::as_const(times))
            sum += t;
        const double wireMs = wire.size() * 10 * 1000.0 / 9600;
        std::printf("%-24s %10.1f %12.2f %12.2f %12lld %12.1f\n", asked.label, statements,
                    times[times.size() / 2], sum / times.size(), qint64(wire.size()), wireMs);
        if (wire.size() <= 6) {
            std::fprintf(stderr, "answerbench: %s got no real answer: %s\n", asked.label,
                         wire.toPercentEncoding().constData());
            status = 1;
        }
    }

    if (withLarge && !compareSizes(env, meet.competitionId(), std::min(iterations, 10),
                                   LastRound(lastRoundFile, recordFile)))
        status = 1;
    meet.remove();
    return status;
}
