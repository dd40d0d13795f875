// Measures the meet answers on a generated meet: statements per request, time per request on
// the loopback link to the database server, and beside it the time the reply takes on the
// serial line at 9600 baud (10 bits per byte). Not a test: it prints figures and judges nothing.
//
//   answerbench CONNECTION_ENV [--iterations N]
//
// CONNECTION_ENV is the connection.env that tests/support/pg-cluster.sh writes; bench/run.sh
// starts such a throwaway cluster, runs this and stops it. The generated meet is added as a
// competition of its own and removed at the end; nothing else in the database is touched.

#include "answers/meetanswers.h"
#include "benchmeet.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "protocol/hytekdispatcher.h"
#include "protocol/hytekpacket.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>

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
    std::fprintf(stderr, "usage: answerbench CONNECTION_ENV [--iterations N]\n"
                         "  CONNECTION_ENV  connection.env written by tests/support/pg-cluster.sh\n"
                         "  --iterations N  requests of each kind to time (default 50)\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    int iterations = 50;
    QString envFile;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--iterations") && i + 1 < arguments.size())
            iterations = arguments[++i].toInt();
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

    meet.remove();
    return status;
}
