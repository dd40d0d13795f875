/*
 * Reads the operator's comma-separated server list into host and port pairs, and writes them back
 * as text. parseDatabaseServers splits the text on commas and hands each trimmed entry to
 * parseOne, which uses the shared host-and-port parser. The first copy of a repeated server is
 * kept. The text functions reverse this for log lines and messages.
 */
#include "database/databaseservers.h"
#include "database/databasesettings.h"
#include "line/hostandport.h"

#include <QStringList>

namespace {

// A server is written as everything else that names a host and port on the command line.
std::optional<DatabaseServer> parseOne(const QString &text, int defaultPort, QString *error)
{
    const std::optional<HostAndPort> address = parseHostAndPort(text, PortRule::Optional, error);
    if (!address)
        return std::nullopt;
    DatabaseServer server;
    server.host = address->host;
    // A port of 0 from the parser means none was written, so "db1" with defaultPort 5432 becomes
    // db1:5432.
    server.port = address->port ? address->port : defaultPort;
    return server;
}

} // namespace

std::optional<QList<DatabaseServer>> parseDatabaseServers(const QString &text, int defaultPort,
                                                          QString *error)
{
    QList<DatabaseServer> servers;
    const QStringList entries = text.split(QLatin1Char(','));
    for (const QString &entry : entries) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty()) {
            *error = QStringLiteral("'%1' has an empty server in its list").arg(text);
            return std::nullopt;
        }
        const std::optional<DatabaseServer> server = parseOne(trimmed, defaultPort, error);
        if (!server)
            return std::nullopt;
        // Duplicates are checked after the default port is filled in, so "a, a:5432" with a
        // default of 5432 yields a single server.
        if (!servers.contains(*server))
            servers.append(*server);
    }
    return servers;
}

QString databaseServerText(const DatabaseServer &server)
{
    // A colon in the host marks an IPv6 address, which is bracketed so that its port stays
    // separable: fd00::5 with 5432 gives "[fd00::5]:5432".
    const bool bracketed = server.host.contains(QLatin1Char(':'));
    return (bracketed ? QLatin1Char('[') + server.host + QLatin1Char(']') : server.host) +
           QLatin1Char(':') + QString::number(server.port);
}

QString databaseServersText(const QList<DatabaseServer> &servers)
{
    QStringList texts;
    for (const DatabaseServer &server : servers)
        texts << databaseServerText(server);
    return texts.join(QStringLiteral(", "));
}

QList<DatabaseServer> DatabaseSettings::servers() const
{
    QString why;
    const std::optional<QList<DatabaseServer>> listed = parseDatabaseServers(hostName, port, &why);
    return listed ? *listed : QList<DatabaseServer>{DatabaseServer{hostName, port}};
}

QString DatabaseSettings::serversText() const
{
    return databaseServersText(servers());
}
