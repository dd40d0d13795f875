#pragma once

#include "database/databasesettings.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

struct pg_conn;
struct pg_result;

struct SqlResult
{
    bool ok = false;
    // The meet database could not be reached, or did not answer in time: the statement may not
    // have run. Otherwise a failure is the server refusing the statement.
    bool linkFailed = false;
    // Of those, the ones the request's time limit cut, not the link (linkFailed is set too):
    // notSent when the time was up before the statement was sent (it did not run); otherwise the
    // answer did not come in time on a connection that still stands, and the statement may
    // have run, or may still.
    bool timedOut = false;
    bool notSent = false;
    QList<QVariantList> rows;
    QString error;

    // The first row's column, or a null value when there is no such row or column: a lookup that
    // finds nothing reads as 0 or the empty text.
    QVariant value(int column) const
    {
        return rows.isEmpty() || column >= rows.first().size() ? QVariant()
                                                               : rows.first().at(column);
    }
};

// One statement with its values: "$1", "$2", ... in the text, the values bound to them. Values
// always travel as bound parameters, never spliced into the text.
struct Statement
{
    QByteArray sql;
    QVariantList parameters;
};

// The bridge's connection to the meet database, through PostgreSQL's own client library. It
// connects lazily and comes back by itself after the server was away, and it never lets the
// database hold a request longer than the request time-out:
//
// - Statements of one request share one deadline (Request); once the link has failed within a
//   request, the rest of its statements fail at once instead of waiting again.
// - While the server is away a new connection is tried at most once per retry interval; requests
//   in between fail at once with the reason of the last attempt.
// - A connection is checked before anything is sent on it, so a server that restarted since the
//   last request is noticed before a statement is lost on the dead link. A read that fails
//   because the link went while it ran is sent once more on a new connection; a statement that
//   writes is never sent twice, since it may have run.
// - A request whose time is up before its first statement is sent fails at once: nothing is
//   sent, and neither the connection nor the link's state is touched.
// - A statement that has no answer at the deadline on a connection that still stands is
//   reported as "no answer within the time limit" and cancelled; the connection is kept when it
//   recovers (the cancelled statement's answer arrives) within a short time. When others were
//   sent behind it, the server's session is ended instead, so that they never run. Either way the
//   link counts as down only when a connection itself fails.
// - The client library's own safeguards are set: connect time-out, TCP keepalive and user
//   time-out, and the server's statement time-out. Cancel requests have a time limit of their own
//   and never wait for one another. A host name is resolved within the request's deadline, once
//   per server chosen.
// - Another thread may stop the connection's work for good (quitting): the wait in progress ends
//   at once, and nothing is sent after it.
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
    class Stopper
    {
    public:
        void stop();
        bool isStopped() const;

    private:
        friend class MeetDatabase;
        void watch(int socket);

        mutable std::mutex lock;
        int socket = -1;
        bool stopped = false;
    };

    explicit MeetDatabase(const DatabaseSettings &settings);
    ~MeetDatabase();
    MeetDatabase(const MeetDatabase &) = delete;
    MeetDatabase &operator=(const MeetDatabase &) = delete;

    // Other settings: the connection is closed, and the next statement opens one with these (at
    // once: the pause after a failed attempt belongs to the old server).
    void useSettings(const DatabaseSettings &settings);
    const DatabaseSettings &settings() const { return current; }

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
    void disconnect();
    bool isOpen() const;

    // Whether the last attempt reached the server, and if not, why not.
    bool isLinkUp() const { return linkUp; }
    QString linkError() const { return linkDownReason; }

    std::shared_ptr<Stopper> stopper() const { return stopping; }

    // Within a request: its time ran out (its statements got no answer in time, or were not sent
    // for lack of it) while the link stood.
    bool timeRanOut() const { return requestFailure && requestFailure->timedOut; }

    // For benchmarks and tests: statements sent, and round trips waited for.
    quint64 statementCount() const { return statements; }
    quint64 roundTripCount() const { return roundTrips; }
    // The server process serving this connection, 0 when there is none.
    int serverProcessId() const;

private:
    using Clock = std::chrono::steady_clock;

    // Why a connection could not be used for a request.
    enum class Unusable
    {
        LinkDown, // no connection, and none could be made: linkDownReason says why
        NoTime,   // the request's time ran out while the connection recovered
    };

    QDeadlineTimer deadline() const;
    std::optional<Unusable> ensureConnected(const QDeadlineTimer &until, QString *why);
    bool connect(const QDeadlineTimer &until, QString *why);
    std::optional<QByteArray> hostAddress(const QDeadlineTimer &until, QString *why);
    // Collects the answers of statements abandoned at an earlier deadline; true once the
    // connection is free for new statements.
    bool recover(const QDeadlineTimer &until, bool *failed);
    bool connectionLooksDead();
    void dropConnection(bool cancelRunning);
    void sendCancel(bool endSession);
    void noteLinkDown(const QString &why);
    void noteLinkUp();
    QList<SqlResult> sendAndCollect(const QList<Statement> &statements, const QDeadlineTimer &until,
                                    bool *sent);
    QList<SqlResult> failAll(qsizetype count, const QString &why) const;
    QList<SqlResult> timedOutAll(qsizetype count, const QString &why, bool notSent) const;
    QString timeLimitText() const;
    static void receiveNotice(void *self, const pg_result *notice);

    DatabaseSettings current;
    pg_conn *connection = nullptr;
    bool serverSaidFarewell = false; // a FATAL notice arrived while the connection was idle
    // Statements abandoned at a deadline whose answers (up to their syncs) are still owed, the
    // time they have to arrive, and the cancel request sent for them.
    int owedSyncs = 0;
    QDeadlineTimer recoverBy;
    std::shared_ptr<std::atomic<bool>> cancelPending;
    // The host name's address, resolved once for the settings in use.
    std::optional<QByteArray> resolvedHost;
    std::shared_ptr<Stopper> stopping = std::make_shared<Stopper>();
    QHash<QByteArray, QByteArray> preparedNames; // statement text -> name, on this connection
    quint64 statementNames = 0;
    std::optional<Clock::time_point> lastFailedAttempt;
    bool linkUp = false;
    QString linkDownReason;
    quint64 statements = 0;
    quint64 roundTrips = 0;

    // The request in progress, if any.
    int requestDepth = 0;
    QDeadlineTimer requestDeadline;
    // Once the request's time is up, the rest of its statements fail with this.
    std::optional<SqlResult> requestFailure;
};
