#include "database/meetdatabase.h"

#include "database/pipeline.h"

#include <algorithm>

namespace {

// What answering takes once the database has given up on a request: the reply's encoding and
// its way to the line.
constexpr int kAnswerMarginMs = 50;

} // namespace

MeetDatabase::Request::Request(MeetDatabase &db, std::optional<QDeadlineTimer> arrived)
    : db(db), outermost(db.requestDepth == 0)
{
    ++db.requestDepth;
    if (outermost) {
        // The time limit is for the answer on the line: the database gets it less what answering
        // takes after the database has given up.
        const int forDatabase = qMax(100, db.settings().requestTimeoutMs - kAnswerMarginMs);
        db.requestDeadline = arrived ? *arrived + forDatabase : QDeadlineTimer(forDatabase);
        db.requestFailure.reset();
    }
}

MeetDatabase::Request::~Request()
{
    --db.requestDepth;
    if (outermost)
        db.requestFailure.reset();
}

MeetDatabase::MeetDatabase(const DatabaseSettings &settings) : link(settings) {}

MeetDatabase::~MeetDatabase() = default;

void MeetDatabase::useSettings(const DatabaseSettings &settings)
{
    link.useSettings(settings);
}

bool MeetDatabase::isOpen() const
{
    return link.isOpen();
}

int MeetDatabase::serverProcessId() const
{
    return link.serverProcessId();
}

void MeetDatabase::disconnect()
{
    link.drop();
}

QDeadlineTimer MeetDatabase::deadline() const
{
    return requestDepth > 0 ? requestDeadline : QDeadlineTimer(settings().requestTimeoutMs);
}

bool MeetDatabase::connectNow()
{
    QString why;
    return !link.ensureUsable(deadline(), &why);
}

QList<SqlResult> MeetDatabase::failAll(qsizetype count, const QString &why) const
{
    SqlResult failed;
    failed.linkFailed = true;
    failed.error = why;
    return QList<SqlResult>(count, failed);
}

QList<SqlResult> MeetDatabase::timedOutAll(qsizetype count, const QString &why, bool notSent) const
{
    SqlResult failed;
    failed.linkFailed = true;
    failed.timedOut = true;
    failed.notSent = notSent;
    failed.error = why;
    return QList<SqlResult>(count, failed);
}

SqlResult MeetDatabase::run(const QByteArray &sql, const QVariantList &parameters, Effect effect)
{
    return runEach({Statement{sql, parameters}}, effect).constFirst();
}

QList<SqlResult> MeetDatabase::runEach(const QList<Statement> &batch, Effect effect)
{
    if (batch.isEmpty())
        return {};
    const QDeadlineTimer until = deadline();
    if (requestDepth > 0 && requestFailure)
        return QList<SqlResult>(batch.size(), *requestFailure);
    // A request that waited behind others until its time was up: it gets its failure answer at
    // once, and nothing is sent or closed for it, since the database did nothing wrong.
    if (until.hasExpired()) {
        const QList<SqlResult> failed = timedOutAll(
            batch.size(),
            QStringLiteral("not sent: the request's time limit (%1 ms) had passed before the meet "
                           "database was asked")
                .arg(settings().requestTimeoutMs),
            true);
        if (requestDepth > 0)
            requestFailure = failed.constFirst();
        return failed;
    }

    for (int attempt = 0;; ++attempt) {
        QString why;
        if (const std::optional<MeetConnection::Unusable> unusable =
                link.ensureUsable(until, &why)) {
            const QList<SqlResult> failed = *unusable == MeetConnection::Unusable::NoTime
                                                ? timedOutAll(batch.size(), why, true)
                                                : failAll(batch.size(), why);
            if (requestDepth > 0)
                requestFailure = failed.constFirst();
            return failed;
        }
        bool sent = false;
        const QList<SqlResult> results = sendAndCollect(batch, until, &sent);
        const auto failedAt = std::find_if(results.cbegin(), results.cend(),
                                           [](const SqlResult &r) { return r.linkFailed; });
        if (failedAt == results.cend())
            return results;
        // The time ran out on a connection that stands: the request's time is over, nothing to
        // ask again.
        if (failedAt->timedOut) {
            if (requestDepth > 0)
                requestFailure = *failedAt;
            return results;
        }
        // The connection went while the statements were on their way (the server restarted):
        // reads are asked again on a new connection, writes only if none of them left.
        const bool again =
            attempt == 0 && !until.hasExpired() && (effect == Effect::Reads || !sent);
        if (again)
            continue;
        if (requestDepth > 0)
            requestFailure = failAll(1, link.linkError()).constFirst();
        return results;
    }
}

QList<SqlResult> MeetDatabase::sendAndCollect(const QList<Statement> &batch,
                                              const QDeadlineTimer &until, bool *sent)
{
    PipelineRun run =
        runPipeline(link.handle(), link.prepared(), batch, until, link.timeLimitText());
    *sent = run.sent;
    if (run.delivered) {
        ++roundTrips;
        statements += static_cast<quint64>(batch.size());
    }
    switch (run.end) {
    case PipelineRun::End::Answered:
        link.answered();
        break;
    case PipelineRun::End::LinkLost:
        link.lost(run.why, run.endSession);
        break;
    case PipelineRun::End::TimedOut:
        // The statements from the one that ran out are cancelled; the connection stays when it
        // can, owing their answers, which the next request collects before it sends anything.
        link.abandoned(int(batch.size() - run.firstUnanswered));
        break;
    }
    return run.results;
}
