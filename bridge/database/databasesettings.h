#pragma once

#include "database/databaseservers.h"

#include <QList>
#include <QString>

// How the bridge reaches the meet database: the server, the login and the time limits. A plain
// value: the connection (MeetDatabase) works from its own copy, so that the thread that serves the
// window never shares it with the thread that talks to the database. The program reads them from
// its settings file and environment where it starts, and hands them down in its options.
class DatabaseSettings
{
public:
    // One server, or a primary and its standbys: "HOST[:PORT][,HOST[:PORT]...]"; a server
    // without a port of its own has `port`.
    QString hostName = QStringLiteral("127.0.0.1");
    QString userName = QStringLiteral("test");
    // The meet-management system's default password; a settings file or HYTEK_DB_PASSWORD
    // replaces it on a real installation.
    QString password = QStringLiteral("plum");
    QString databaseName = QStringLiteral("kavelin");
    int port = 5432;
    // Without a limit an unreachable server holds a request until the system gives up on TCP.
    int connectTimeoutSeconds = 3;
    // A request is answered, or given its failure answer, within this time whatever the
    // database does: the timing software waits for its reply.
    int requestTimeoutMs = 3000;
    // While the server is away, a new connection is tried at most this often; the requests in
    // between get their failure answer at once instead of waiting for the attempt.
    int retryIntervalMs = 2000;

    // The servers hostName lists, each with its port; hostName as one server when it is not a
    // list that can be read (the connection attempt then says what is wrong with it).
    QList<DatabaseServer> servers() const;
    // "host:port", or the servers joined by ", ".
    QString serversText() const;
};
