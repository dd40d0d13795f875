#pragma once

#include "database/sqlresult.h"

#include <QDeadlineTimer>
#include <QList>
#include <QString>

struct pg_conn;
struct PreparedStatements;

// Statements sent in one round trip on a connection in the client library's pipeline mode, and
// their answers collected by a deadline. Each statement is followed by a sync, which ends its
// transaction, so a failing statement aborts nothing but itself. What becomes of the connection
// afterwards is the caller's to decide from the outcome.
struct PipelineRun
{
    enum class End
    {
        Answered, // every statement has its answer (a refusal by the server among them)
        LinkLost, // the connection failed; the statements from firstUnanswered have no answer
        TimedOut, // no answer by the deadline on a connection that still stands
    };

    QList<SqlResult> results;
    End end = End::Answered;
    qsizetype firstUnanswered = 0;
    QString why;             // LinkLost: what the client library or the server said
    bool endSession = false; // LinkLost: statements may still run on the server
    bool sent = false;       // at least one statement left (so one may have taken effect)
    bool delivered = false;  // every statement reached the server: one round trip
};

// Sends the statements and collects their answers by the deadline. A statement is prepared on its
// first use on a connection, in the same round trip, and run by name after that, so that the
// server plans it once, not for every request. timeLimitText is what a statement that ran out of
// time reports.
PipelineRun runPipeline(pg_conn *connection, PreparedStatements &prepared,
                        const QList<Statement> &batch, const QDeadlineTimer &until,
                        const QString &timeLimitText);

// Reads the answers still owed by statements abandoned at an earlier deadline, up to their syncs,
// until the deadline. True once all have come (owedSyncs is then 0) and the connection has left
// pipeline mode; failed when the connection broke or the session ended meanwhile.
bool collectOwedAnswers(pg_conn *connection, int *owedSyncs, const QDeadlineTimer &until,
                        bool *failed);
