#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;

// Opening a connection to the meet database with a deadline at every step, and asking the server
// to cancel a session's statement, through PostgreSQL's client library. Nothing here logs or
// touches Qt's objects, so a thread that the bridge no longer waits for may run it.

// The client library's error message as the bridge shows it.
QString pgErrorText(const char *message);

// A failed statement's error as reasons carry it: the server's primary message and its SQLSTATE
// ("null value in column ... (SQLSTATE 23502)"), without the detail, hint and context that may
// quote the statement's values or run to pages of PL/pgSQL; the client library's whole message
// when the server gave no fields (the connection failed).
QString pgStatementError(const pg_result *result);

// Whether the result is a FATAL error, which ends the session: the server closes the connection
// after it.
bool isFatal(const pg_result *result);

// Everything the client library needs to open a connection; copied into a cancel request's own
// thread.
struct ConnectParams
{
    // host, address and port may be lists (comma-separated, one entry per server address): the
    // client library tries them in order.
    QByteArray host, address, port, database, user, password, connectTimeout, userTimeout, options;
    QByteArray applicationName = "hytekbridge";
    // Which servers of the list will do: "read-write" (a primary), "any"; empty: any.
    QByteArray targetSessionAttrs;

    // Null-terminated keyword and value lists that point into this object.
    void fill(std::vector<const char *> &keywords, std::vector<const char *> &values) const;
};

// Runs the client library's connection steps, each waited for until the deadline; the
// connection, or null when it could not be made in time (failure then says why, timedOut whether
// the deadline cut it). watch, when given, learns the socket of each step.
pg_conn *openWithin(const ConnectParams &params, const QDeadlineTimer &until,
                    const std::function<void(int)> &watch, QString *failure, bool *timedOut);

// Asks the server, through a connection of its own, to cancel the statement that the session of
// serverProcess runs, or with endSession to end that session; returns once asked, or at the
// deadline.
void signalSession(const ConnectParams &params, int serverProcess, bool endSession,
                   const QDeadlineTimer &until);

// Whether the connection's server is a standby (in recovery), as the server reports it.
bool isInHotStandby(pg_conn *connection);
// The connection's server as "host:port" (the address beside a name that has several).
QString connectedServerText(pg_conn *connection);

// A search for a server that accepts writes on a thread of its own, for a bridge that reads from a
// standby meanwhile: a server that does not answer never holds up the requests. The connection
// found is handed over once (take), or closed with the search when nobody takes it.
class PrimarySearch
{
public:
    PrimarySearch(ConnectParams params, int limitMs);
    ~PrimarySearch();
    PrimarySearch(const PrimarySearch &) = delete;
    PrimarySearch &operator=(const PrimarySearch &) = delete;

    bool isDone() const;
    // The connection to a server that accepts writes, once done; null when none was found.
    pg_conn *take();
    QString failure() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

// How many signalSessionAside may be under way at once: one that hangs never holds up the next,
// and a server that stays hung does not collect a thread for every request.
inline constexpr int kMaxCancelsUnderWay = 4;

// The same on a thread of its own, with a time limit of its own at every step (whatever
// connectTimeout, userTimeout and options params has), so that neither a request nor quitting
// ever waits for it. The flag it returns is set once the server has been asked or the attempt has
// given up; null when too many are still under way, and nothing was asked.
std::shared_ptr<std::atomic<bool>> signalSessionAside(ConnectParams params, int serverProcess,
                                                      bool endSession);
