#include "database/databaseservers.h"
#include "database/databasesettings.h"

#include <QStringList>

namespace {

constexpr int kHighestPort = 65535;

std::optional<int> portNumber(const QString &text, QString *error)
{
    bool digitsOnly = !text.isEmpty();
    for (const QChar c : text)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    bool ok = false;
    const qlonglong port = text.toLongLong(&ok);
    if (!digitsOnly || !ok || port < 1 || port > kHighestPort) {
        *error = QStringLiteral("the port must be a number from 1 to %1, not '%2'")
                     .arg(kHighestPort)
                     .arg(text);
        return std::nullopt;
    }
    return static_cast<int>(port);
}

std::optional<DatabaseServer> parseOne(const QString &text, int defaultPort, QString *error)
{
    DatabaseServer server;
    QString portText;
    bool hasPort = false;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        const QString rest = close < 0 ? QString() : text.mid(close + 1);
        if (close < 0 || (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))) {
            *error = QStringLiteral("'%1' is not [IPv6 address] or [IPv6 address]:PORT").arg(text);
            return std::nullopt;
        }
        server.host = text.mid(1, close - 1);
        hasPort = !rest.isEmpty();
        portText = rest.mid(1);
    } else if (text.count(QLatin1Char(':')) > 1) {
        server.host = text; // a bare IPv6 address
    } else {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        server.host = colon < 0 ? text : text.left(colon);
        hasPort = colon >= 0;
        portText = text.mid(colon + 1);
    }
    if (server.host.isEmpty()) {
        *error = QStringLiteral("'%1' names no host").arg(text);
        return std::nullopt;
    }
    server.port = defaultPort;
    if (hasPort) {
        const std::optional<int> port = portNumber(portText, error);
        if (!port)
            return std::nullopt;
        server.port = *port;
    }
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
        if (!servers.contains(*server))
            servers.append(*server);
    }
    return servers;
}

QString databaseServerText(const DatabaseServer &server)
{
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
