#pragma once

#include "database/connectionstopper.h"
#include "database/databasesettings.h"
#include "database/meetconnection.h"
#include "database/sqlresult.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The bridge's connection to the meet database, through PostgreSQL's own client library. It
// never lets the database hold a request longer than the request time-out:
//
// - Statements of one request share one deadline (Request); once the link has failed within a
//   request, the rest of its statements fail at once instead of waiting again.
// - A request whose time is up before its first statement is sent fails at once: nothing is
//   sent, and neither the connection nor the link's state is touched.
// - A read that fails because the link went while it ran is sent once more on a new connection;
//   a statement that writes is never sent twice, since it may have run.
// - A statement that has no answer at the deadline on a connection that still stands is
//   reported as "no answer within the time limit".
//
// How the connection is made, checked, kept and given up is MeetConnection's (meetconnection.h);
// how statements travel and their answers are collected, the pipeline's (pipeline.h); how values
// are written and read, sqlvalues.h.
//
// Several statements can go in one round trip (runEach), each taking effect on its own.
//
// Not thread-safe: one thread uses an object at a time.
class MeetDatabase
{
public:
    enum class Effect
    {
        Reads,  // may be sent again on a new connection when the link goes while it runs
        Writes, // sent at most once
    };

    // The statements of one request: they share the request's deadline, and after the link has
    // failed once within it the rest fail at once. The deadline is the request time-out from now,
    // or from when the request arrived (arrived: a request that waited behind another has only
    // the rest of its time).
    class Request
    {
    public:
        explicit Request(MeetDatabase &db, std::optional<QDeadlineTimer> arrived = std::nullopt);
        ~Request();
        Request(const Request &) = delete;
        Request &operator=(const Request &) = delete;

    private:
        MeetDatabase &db;
        bool outermost = false;
    };

    // Stops a connection's work from another thread; it stays valid after the connection has
    // gone.
    using Stopper = ConnectionStopper;

    explicit MeetDatabase(const DatabaseSettings &settings);
    ~MeetDatabase();
    MeetDatabase(const MeetDatabase &) = delete;
    MeetDatabase &operator=(const MeetDatabase &) = delete;

    // Other settings: the connection is closed, and the next statement opens one with these (at
    // once: the pause after a failed attempt belongs to the old server).
    void useSettings(const DatabaseSettings &settings);
    const DatabaseSettings &settings() const { return link.settings(); }

    SqlResult run(const QByteArray &sql, const QVariantList &parameters = {},
                  Effect effect = Effect::Reads);
    SqlResult run(const QString &sql, const QVariantList &parameters = {},
                  Effect effect = Effect::Reads)
    {
        return run(sql.toUtf8(), parameters, effect);
    }
    SqlResult run(const char *sql, const QVariantList &parameters = {},
                  Effect effect = Effect::Reads)
    {
        return run(QByteArray(sql), parameters, effect);
    }
    SqlResult run(const Statement &statement, Effect effect = Effect::Reads)
    {
        return run(statement.sql, statement.parameters, effect);
    }
    // The statements in one round trip, in order, each in a transaction of its own, so that a
    // failing one loses only its own effect. One result per statement.
    QList<SqlResult> runEach(const QList<Statement> &statements, Effect effect);

    // Opens the connection if it is not open (within the pause between attempts); true when
    // open.
    bool connectNow();
    // The same within limitMs, for an attempt nobody waits for: a request that arrives meanwhile
    // waits at most that long for it.
    bool connectWithin(int limitMs);
    void disconnect();
    bool isOpen() const;

    // Whether the server in use accepts writes, and which of the settings' servers it is.
    bool acceptsWrites() const { return link.acceptsWrites(); }
    QString serverInUse() const { return link.serverInUse(); }
    // While reading from a standby, looks for a primary aside (at most once per retry interval)
    // and moves to it once found; true when the server in use accepts writes. Never waits.
    bool lookForPrimary() { return link.lookForPrimary(); }

    // Whether the last attempt reached the server, and if not, why not.
    bool isLinkUp() const { return link.isLinkUp(); }
    QString linkError() const { return link.linkError(); }

    std::shared_ptr<Stopper> stopper() const { return link.stopper(); }

    // Within a request: its time ran out (its statements got no answer in time, or were not sent
    // for lack of it) while the link stood.
    bool timeRanOut() const { return requestFailure && requestFailure->timedOut; }

    // For benchmarks and tests: statements sent, and round trips waited for.
    quint64 statementCount() const { return statements; }
    quint64 roundTripCount() const { return roundTrips; }
    // The server process serving this connection, 0 when there is none.
    int serverProcessId() const;

private:
    QDeadlineTimer deadline() const;
    QList<SqlResult> failAll(qsizetype count, const QString &why) const;
    QList<SqlResult> timedOutAll(qsizetype count, const QString &why, bool notSent) const;
    QList<SqlResult> sendAndCollect(const QList<Statement> &statements, const QDeadlineTimer &until,
                                    bool *sent);
    void retryConflicts(const QList<Statement> &batch, QList<SqlResult> &results,
                        const QDeadlineTimer &until, Effect effect);

    MeetConnection link;
    quint64 statements = 0;
    quint64 roundTrips = 0;

    // The request in progress, if any.
    int requestDepth = 0;
    QDeadlineTimer requestDeadline;
    // Once the request's time is up, the rest of its statements fail with this.
    std::optional<SqlResult> requestFailure;
};
