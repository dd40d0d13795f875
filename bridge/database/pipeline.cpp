#include "database/pipeline.h"

#include "database/databaselog.h"
#include "database/meetconnection.h"
#include "database/pgconnect.h"
#include "database/socketwait.h"
#include "database/sqlvalues.h"

#include <libpq-fe.h>

#include <vector>

namespace {

// The bridge has a dozen statements; beyond this many distinct texts (tests, tools) the rest are
// sent unprepared rather than piling up in the server's session.
constexpr qsizetype kMaxPrepared = 64;

QVariantList rowOf(const PGresult *answer, int row)
{
    const int columns = PQnfields(answer);
    QVariantList values;
    values.reserve(columns);
    for (int c = 0; c < columns; ++c)
        values.append(
            PQgetisnull(answer, row, c)
                ? QVariant()
                : resultValue(QByteArray(PQgetvalue(answer, row, c), PQgetlength(answer, row, c)),
                              PQftype(answer, c)));
    return values;
}

// Queues the statements, each with its sync; false when the client library refused one.
bool queueAll(pg_conn *connection, PreparedStatements &prepared, const QList<Statement> &batch,
              QList<QByteArray> *preparing, bool *sent)
{
    QHash<QByteArray, QByteArray> preparedNow;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const Statement &statement = batch.at(i);
        std::vector<QByteArray> texts;
        std::vector<const char *> values;
        texts.reserve(static_cast<size_t>(statement.parameters.size()));
        for (const QVariant &parameter : statement.parameters) {
            const std::optional<QByteArray> text = parameterText(parameter);
            texts.push_back(text.value_or(QByteArray()));
            values.push_back(text ? texts.back().constData() : nullptr);
        }
        const int count = static_cast<int>(values.size());
        QByteArray name = prepared.names.value(statement.sql, preparedNow.value(statement.sql));
        bool queued = true;
        if (name.isEmpty() && prepared.names.size() + preparedNow.size() < kMaxPrepared) {
            name = "hytek" + QByteArray::number(++prepared.lastNumber);
            (*preparing)[i] = name;
            preparedNow.insert(statement.sql, name);
            queued = PQsendPrepare(connection, name.constData(), statement.sql.constData(), count,
                                   nullptr);
        }
        queued = queued &&
                 (name.isEmpty() ? PQsendQueryParams(connection, statement.sql.constData(), count,
                                                     nullptr, values.data(), nullptr, nullptr, 0)
                                 : PQsendQueryPrepared(connection, name.constData(), count,
                                                       values.data(), nullptr, nullptr, 0)) &&
                 PQpipelineSync(connection);
        if (!queued)
            return false;
        *sent = true;
    }
    return true;
}

} // namespace

PipelineRun runPipeline(pg_conn *connection, PreparedStatements &prepared,
                        const QList<Statement> &batch, const QDeadlineTimer &until,
                        const QString &timeLimitText)
{
    PipelineRun run;
    QList<SqlResult> &results = run.results;
    results.resize(batch.size());
    const auto linkLost = [&](qsizetype from, const QString &why, bool endSession) {
        for (qsizetype i = from; i < results.size(); ++i) {
            results[i].ok = false;
            results[i].linkFailed = true;
            results[i].error = why;
        }
        run.end = PipelineRun::End::LinkLost;
        run.firstUnanswered = from;
        run.why = why;
        run.endSession = endSession;
        return run;
    };

    PQenterPipelineMode(connection);
    QList<QByteArray> preparing(batch.size());
    if (!queueAll(connection, prepared, batch, &preparing, &run.sent))
        return linkLost(0, pgErrorText(PQerrorMessage(connection)), false);
    for (;;) {
        const int flushed = PQflush(connection);
        if (flushed == 0)
            break;
        if (flushed < 0)
            return linkLost(0, pgErrorText(PQerrorMessage(connection)), false);
        if (!waitForSocket(PQsocket(connection), SocketEvent::ReadableOrWritable, until))
            return linkLost(0,
                            QStringLiteral("the meet database did not take the statements "
                                           "within the time limit"),
                            true);
        // The server may be answering already while the rest is still on its way: read, so
        // that neither side waits for the other.
        if (!PQconsumeInput(connection))
            return linkLost(0, pgErrorText(PQerrorMessage(connection)), false);
    }
    run.delivered = true;

    // Waits for the next result; null on time-out (timedOut) or at the end of a statement.
    bool timedOut = false;
    bool sessionEnded = false;
    const auto nextResult = [&]() -> PGresult * {
        while (PQisBusy(connection)) {
            if (!waitForSocket(PQsocket(connection), SocketEvent::Readable, until)) {
                timedOut = true;
                return nullptr;
            }
            if (!PQconsumeInput(connection))
                break; // PQgetResult reports the broken link
        }
        return PQgetResult(connection);
    };
    // No answer at the deadline on a connection that stands (a lock the statement waits for, a
    // slow server): the statements from the one that ran out are reported as timed out, and the
    // connection owes their answers. Whether they took effect is not known.
    const auto abandon = [&](qsizetype from) {
        for (qsizetype i = from; i < results.size(); ++i) {
            results[i] = SqlResult();
            results[i].linkFailed = true;
            results[i].timedOut = true;
            results[i].error = timeLimitText;
        }
        qCWarning(lcDatabase).noquote()
            << "statement abandoned:" << timeLimitText << ":"
            << QString::fromUtf8(batch.at(from).sql).simplified().left(80);
        run.end = PipelineRun::End::TimedOut;
        run.firstUnanswered = from;
        return run;
    };

    for (qsizetype i = 0; i < batch.size(); ++i) {
        SqlResult &result = results[i];
        if (!preparing.at(i).isEmpty()) {
            // The preparation's own result; when it failed, the statement did not run, and the
            // preparation's error is the statement's.
            bool isPrepared = false;
            while (PGresult *answer = nextResult()) {
                isPrepared = PQresultStatus(answer) == PGRES_COMMAND_OK;
                if (!isPrepared && result.error.isEmpty())
                    result.error = pgStatementError(answer);
                sessionEnded = sessionEnded || isFatal(answer);
                PQclear(answer);
            }
            if (isPrepared)
                prepared.names.insert(batch.at(i).sql, preparing.at(i));
        }
        bool first = true;
        while (PGresult *answer = nextResult()) {
            const ExecStatusType status = PQresultStatus(answer);
            if (first && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)) {
                result.ok = true;
                const int rows = PQntuples(answer);
                result.rows.reserve(rows);
                for (int r = 0; r < rows; ++r)
                    result.rows.append(rowOf(answer, r));
            } else if (first && result.error.isEmpty()) {
                result.error = pgStatementError(answer);
                result.sqlState = QByteArray(PQresultErrorField(answer, PG_DIAG_SQLSTATE));
                if (result.error.isEmpty())
                    result.error = QString::fromLatin1(PQresStatus(status));
                sessionEnded = sessionEnded || isFatal(answer);
            }
            first = false;
            PQclear(answer);
        }
        if (timedOut)
            return abandon(i);
        if (sessionEnded || PQstatus(connection) != CONNECTION_OK)
            return linkLost(
                i, result.error.isEmpty() ? pgErrorText(PQerrorMessage(connection)) : result.error,
                false);
        // A serialization conflict or a deadlock is sent again by the caller; only one that
        // stays is a failure worth the log.
        if (!result.ok && result.sqlState != "40001" && result.sqlState != "40P01")
            qCWarning(lcDatabase).noquote()
                << "statement failed:" << QString::fromUtf8(batch.at(i).sql) << ":" << result.error;

        // The sync that closes this statement's transaction. Until it has come back, the
        // statement may or may not have taken effect.
        PGresult *sync = nextResult();
        // The transaction's commit can fail at the sync (a serialization conflict found only on
        // commit): the server's error comes where the sync's answer would, then the sync. The
        // statement then took no effect.
        bool commitFailed = false;
        for (int extra = 0; !timedOut && extra < 4; ++extra) {
            const bool refused =
                sync && PQresultStatus(sync) == PGRES_FATAL_ERROR && !isFatal(sync);
            if (!refused && (sync || !commitFailed))
                break;
            if (refused) {
                commitFailed = true;
                result.ok = false;
                result.rows.clear();
                result.error = pgErrorText(PQresultErrorMessage(sync));
                result.sqlState = QByteArray(PQresultErrorField(sync, PG_DIAG_SQLSTATE));
                PQclear(sync);
            }
            sync = nextResult();
        }
        if (timedOut)
            return abandon(i);
        if (commitFailed && result.sqlState != "40001" && result.sqlState != "40P01")
            qCWarning(lcDatabase).noquote()
                << "statement failed on commit:" << QString::fromUtf8(batch.at(i).sql) << ":"
                << result.error;
        const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
        PQclear(sync);
        if (!synced || PQstatus(connection) != CONNECTION_OK)
            return linkLost(i, pgErrorText(PQerrorMessage(connection)), false);
    }
    PQexitPipelineMode(connection);
    return run;
}

bool collectOwedAnswers(pg_conn *connection, int *owedSyncs, const QDeadlineTimer &until,
                        bool *failed)
{
    *failed = false;
    while (*owedSyncs > 0) {
        if (PQisBusy(connection)) {
            // What arrived while the connection was idle counts even when the time to wait for
            // more is over.
            if (!socketReadableNow(PQsocket(connection)) &&
                !waitForSocket(PQsocket(connection), SocketEvent::Readable, until))
                return false;
            if (!PQconsumeInput(connection)) {
                *failed = true;
                return false;
            }
            continue;
        }
        PGresult *answer = PQgetResult(connection);
        if (!answer) {
            // The end of one statement's answers, unless the link broke.
            if (PQstatus(connection) != CONNECTION_OK) {
                *failed = true;
                return false;
            }
            continue;
        }
        if (PQresultStatus(answer) == PGRES_PIPELINE_SYNC)
            --*owedSyncs;
        *failed = isFatal(answer);
        PQclear(answer);
        if (*failed)
            return false;
    }
    PQexitPipelineMode(connection);
    return true;
}
