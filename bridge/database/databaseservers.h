#pragma once

#include <QList>
#include <QString>

#include <optional>

// The meet database's servers as an operator writes them: "HOST[:PORT][,HOST[:PORT]...]", a
// primary and its standbys. A server without a port has the settings' port. IPv6 addresses are
// written in brackets when a port follows ("[fd00::5]:5432"); a bare IPv6 address carries no port.
struct DatabaseServer
{
    QString host;
    int port = 0;

    friend bool operator==(const DatabaseServer &a, const DatabaseServer &b)
    {
        return a.host == b.host && a.port == b.port;
    }
};

// The servers in the order written, each with its port (defaultPort where none was written); no
// value, and why in *error, for an empty entry or a port that is not a number from 1 to 65535.
std::optional<QList<DatabaseServer>> parseDatabaseServers(const QString &text, int defaultPort,
                                                          QString *error);

// "HOST:PORT" for one server ("[IPv6]:PORT"), the servers joined by ", " for several.
QString databaseServerText(const DatabaseServer &server);
QString databaseServersText(const QList<DatabaseServer> &servers);
