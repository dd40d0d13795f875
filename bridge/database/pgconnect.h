#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <vector>

struct pg_conn;

// Opening a connection to the meet database with a deadline at every step, and asking the server
// to cancel a session's statement, through PostgreSQL's client library. Nothing here logs or
// touches Qt's objects, so a thread that the bridge no longer waits for may run it.

// Everything the client library needs to open a connection; copied into a cancel request's own
// thread.
struct ConnectParams
{
    QByteArray host, address, port, database, user, password, connectTimeout, userTimeout, options;
    QByteArray applicationName = "hytekbridge";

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
