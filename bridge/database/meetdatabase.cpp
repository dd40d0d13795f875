#include "database/meetdatabase.h"

#include "database/databaselog.h"
#include "database/pipeline.h"

#include <algorithm>

namespace {

// What answering takes once the database has given up on a request: the reply's encoding and
// its way to the line.
constexpr int kAnswerMarginMs = 50;

// A statement that lost a serialization conflict or a deadlock was rolled back whole, so it is
// sent again; a few times, within the request's time.
constexpr int kConflictRetries = 5;

bool isConflict(const SqlResult &result)
{
    return !result.ok && !result.linkFailed &&
           (result.sqlState == "40001" || result.sqlState == "40P01");
}

// "cannot execute ... in a read-only transaction": the server is (or has become) a standby.
bool isReadOnlyRefusal(const SqlResult &result)
{
    return !result.ok && !result.linkFailed && result.sqlState == "25006";
}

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

bool MeetDatabase::connectWithin(int limitMs)
{
    QString why;
    return !link.ensureUsable(QDeadlineTimer(limitMs), &why);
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
        const MeetConnection::Access access =
            effect == Effect::Writes ? MeetConnection::Access::Write : MeetConnection::Access::Read;
        if (const std::optional<MeetConnection::Unusable> unusable =
                link.ensureUsable(until, &why, access)) {
            // Nothing was sent: the reads of other requests still go to the standby.
            if (*unusable == MeetConnection::Unusable::NoPrimary) {
                QList<SqlResult> failed = failAll(batch.size(), why);
                for (SqlResult &result : failed)
                    result.notSent = true;
                return failed;
            }
            const QList<SqlResult> failed = *unusable == MeetConnection::Unusable::NoTime
                                                ? timedOutAll(batch.size(), why, true)
                                                : failAll(batch.size(), why);
            if (requestDepth > 0)
                requestFailure = failed.constFirst();
            return failed;
        }
        bool sent = false;
        QList<SqlResult> results = sendAndCollect(batch, until, &sent);
        if (std::any_of(results.cbegin(), results.cend(), isReadOnlyRefusal)) {
            link.refusedWrites();
            const QString refused =
                QStringLiteral("no server accepts writes: %1 refused the write as read-only")
                    .arg(link.serverInUse());
            for (SqlResult &result : results) {
                if (isReadOnlyRefusal(result)) {
                    result.linkFailed = true;
                    result.notSent = true;
                    result.error = refused;
                }
            }
        }
        retryConflicts(batch, results, until, effect);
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

void MeetDatabase::retryConflicts(const QList<Statement> &batch, QList<SqlResult> &results,
                                  const QDeadlineTimer &until, Effect effect)
{
    for (int attempt = 0; attempt < kConflictRetries; ++attempt) {
        if (until.hasExpired() || std::none_of(results.cbegin(), results.cend(), isConflict))
            return;
        if (std::any_of(results.cbegin(), results.cend(),
                        [](const SqlResult &r) { return r.linkFailed; }))
            return;
        // A transaction block of several statements is sent again whole; otherwise each
        // statement is a transaction of its own and only the ones that lost go again.
        const bool block = batch.constFirst().sql == "BEGIN";
        QList<qsizetype> again;
        for (qsizetype i = 0; i < results.size(); ++i) {
            if (block || isConflict(results.at(i)))
                again.append(i);
        }
        QList<Statement> retry;
        for (const qsizetype i : again)
            retry.append(batch.at(i));
        qCDebug(lcDatabase) << again.size()
                            << "statements were rolled back for a conflict with another "
                               "session's transaction; sending them again";
        QString why;
        if (link.ensureUsable(until, &why,
                              effect == Effect::Writes ? MeetConnection::Access::Write
                                                       : MeetConnection::Access::Read))
            return;
        bool sent = false;
        const QList<SqlResult> retried = sendAndCollect(retry, until, &sent);
        for (qsizetype k = 0; k < again.size(); ++k)
            results[again.at(k)] = retried.at(k);
    }
}
