/*
 * Opens a short-lived connection to the first configured server, asks it whether it is in recovery
 * and for its system identifier, and fills a ServerRole from the answer. The connect, TCP user and
 * statement time-outs all come from limitMs, so neither connecting nor the query should wait past
 * it. The connection is closed before returning whenever one was opened.
 */
#include "database/serverrole.h"

#include "database/pgconnect.h"

#include <libpq-fe.h>

ServerRole askServerRole(const DatabaseSettings &settings, int limitMs)
{
    ServerRole role;
    const QList<DatabaseServer> servers = settings.servers();
    // No servers: answered stays false and error stays empty.
    if (servers.isEmpty())
        return role;
    ConnectParams params;
    params.host = servers.constFirst().host.toUtf8();
    params.port = QByteArray::number(servers.constFirst().port);
    params.database = settings.databaseName.toUtf8();
    params.user = settings.userName.toUtf8();
    params.password = settings.password.toUtf8();
    // The connect time-out is in whole seconds and at least 2: 1500 ms gives 2 and 5000 ms gives
    // 5.
    const int seconds = qMax(2, limitMs / 1000);
    params.connectTimeout = QByteArray::number(seconds);
    params.userTimeout = QByteArray::number(limitMs);
    params.options = "-c statement_timeout=" + QByteArray::number(limitMs);
    params.applicationName = "hytekbridge discovery";
    bool timedOut = false;
    PGconn *connection = openWithin(params, QDeadlineTimer(limitMs), {}, &role.error, &timedOut);
    if (!connection) {
        // A time-out replaces whatever text openWithin left with one that names the limit.
        if (timedOut)
            role.error = QStringLiteral("no answer within %1 ms").arg(limitMs);
        return role;
    }
    // Bounded by the statement and user time-outs set above.
    PGresult *result = PQexec(connection, "SELECT pg_is_in_recovery(), (SELECT "
                                          "system_identifier::text FROM pg_control_system())");
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) {
        role.answered = true;
        // The server sends a boolean as the text "t" or "f".
        role.standby = qstrcmp(PQgetvalue(result, 0, 0), "t") == 0;
        role.systemIdentifier = QString::fromLatin1(PQgetvalue(result, 0, 1));
    } else {
        role.error = pgErrorText(PQresultErrorMessage(result));
    }
    PQclear(result);
    PQfinish(connection);
    return role;
}
