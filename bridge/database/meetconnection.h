#pragma once

#include "database/connectionstopper.h"
#include "database/databasesettings.h"
#include "database/pgconnect.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

struct pg_conn;
struct pg_result;

// The statements prepared on one connection: text -> name. They live and die with the server's
// session.
struct PreparedStatements
{
    QHash<QByteArray, QByteArray> names;
    quint64 lastNumber = 0; // names are never reused, not even on a new connection
};

// The meet database connection's life, through PostgreSQL's own client library: it connects
// lazily and comes back by itself after the server was away.
//
// - While the server is away a new connection is tried at most once per retry interval; requests
//   in between fail at once with the reason of the last attempt.
// - A connection is checked before anything is sent on it, so a server that restarted since the
//   last request is noticed before a statement is lost on the dead link.
// - Statements abandoned at a deadline on a connection that still stands are cancelled; the
//   connection is kept when it recovers (the cancelled statement's answer arrives) within a short
//   time. When others were sent behind the one that ran out, the server's session is ended
//   instead, so that they never run. Either way the link counts as down only when a connection
//   itself fails.
// - The client library's own safeguards are set: connect time-out, TCP keepalive and user
//   time-out, and the server's statement time-out. Host names are resolved within the request's
//   deadline, once per server chosen, and every address a name has is tried.
// - The settings may name a primary and its standbys. A server that accepts writes is preferred
//   for everything; while none does, a standby serves the reads and writes are refused without
//   being sent, and a search for a primary runs aside once per retry interval, so that a promoted
//   standby is written to as soon as it accepts writes.
// - Stopping (ConnectionStopper, from another thread) ends the wait in progress at once, and no
//   connection is made after it.
//
// Not thread-safe: one thread uses an object at a time.
class MeetConnection
{
public:
    // Why a connection could not be used for a request.
    enum class Unusable
    {
        LinkDown,  // no connection, and none could be made: linkError() says why
        NoTime,    // the request's time ran out while the connection recovered
        NoPrimary, // writes asked for, and no server accepts them (a standby serves the reads)
    };

    enum class Access
    {
        Read,
        Write,
    };

    explicit MeetConnection(const DatabaseSettings &settings);
    ~MeetConnection();
    MeetConnection(const MeetConnection &) = delete;
    MeetConnection &operator=(const MeetConnection &) = delete;

    // Other settings: the connection is closed, and the next use opens one with these (at once:
    // the pause after a failed attempt belongs to the old server).
    void useSettings(const DatabaseSettings &settings);
    const DatabaseSettings &settings() const { return current; }

    // A connection free for new statements by the deadline, opened or recovered as needed; or
    // why there is none.
    std::optional<Unusable> ensureUsable(const QDeadlineTimer &until, QString *why,
                                         Access access = Access::Read);
    // A write that the server refused as read-only: it has become (or was) a standby.
    void refusedWrites();
    // While reading from a standby: starts the search for a primary when the retry interval has
    // passed, and takes the primary it found; true when the connection in use accepts writes.
    bool lookForPrimary();

    // Whether the server in use accepts writes, and which it is ("host:port"; empty while there
    // is no connection).
    bool acceptsWrites() const { return connection && writable; }
    QString serverInUse() const { return connection ? inUse : QString(); }
    pg_conn *handle() const { return connection; }
    PreparedStatements &prepared() { return preparedStatements; }

    // What became of the statements sent on it. Answered: the link stands. Lost: the link went
    // (endSession: statements may still run on the server, whose session is to be ended).
    // Abandoned: `owed` statements got no answer by the deadline on a connection that still
    // stands.
    void answered();
    void lost(const QString &why, bool endSession);
    void abandoned(int owed);

    void drop() { dropConnection(false); }
    bool isOpen() const;
    int serverProcessId() const;

    // Whether the last attempt reached the server, and if not, why not.
    bool isLinkUp() const { return linkUp; }
    QString linkError() const { return linkDownReason; }
    std::shared_ptr<ConnectionStopper> stopper() const { return stopping; }

    QString timeLimitText() const;

private:
    using Clock = std::chrono::steady_clock;

    // The servers' names, addresses and ports as the client library takes lists of them.
    struct ServerLists
    {
        QByteArray hosts, addresses, ports;
    };

    bool connect(const QDeadlineTimer &until, QString *why);
    pg_conn *open(const ServerLists &servers, const QByteArray &targetSessionAttrs,
                  const QDeadlineTimer &until, QString *why, bool *timedOut);
    void adopt(pg_conn *opened, bool acceptsWrites);
    ConnectParams connectParams(const ServerLists &servers) const;
    std::optional<ServerLists> hostAddresses(const QDeadlineTimer &until, QString *why);
    QString notWritableText() const;
    // Collects the answers of statements abandoned at an earlier deadline; true once the
    // connection is free for new statements.
    bool recover(const QDeadlineTimer &until, bool *failed);
    bool connectionLooksDead();
    void dropConnection(bool endSession);
    void sendCancel(bool endSession);
    void noteLinkDown(const QString &why);
    void noteLinkUp();
    static void receiveNotice(void *self, const pg_result *notice);

    DatabaseSettings current;
    pg_conn *connection = nullptr;
    bool serverSaidFarewell = false; // a FATAL notice arrived while the connection was idle
    // Statements abandoned at a deadline whose answers (up to their syncs) are still owed, the
    // time they have to arrive, and the cancel request sent for them.
    int owedSyncs = 0;
    QDeadlineTimer recoverBy;
    std::shared_ptr<std::atomic<bool>> cancelPending;
    // The servers' addresses, resolved once for the settings in use.
    std::optional<ServerLists> resolvedHosts;
    bool writable = false;
    QString inUse;
    std::unique_ptr<PrimarySearch> primarySearch;
    std::optional<Clock::time_point> lastPrimarySearch;
    std::shared_ptr<ConnectionStopper> stopping = std::make_shared<ConnectionStopper>();
    PreparedStatements preparedStatements;
    std::optional<Clock::time_point> lastFailedAttempt;
    bool linkUp = false;
    QString linkDownReason;
};
