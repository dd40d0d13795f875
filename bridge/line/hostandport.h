#pragma once

#include <QString>

#include <optional>

// A host and TCP port as an operator writes them on a command line or in a settings file:
// "HOST", "HOST:PORT", "[IPv6]:PORT", "[IPv6]" or a bare IPv6 address ("::1", which cannot carry a
// port since its colons are its own).
struct HostAndPort
{
    QString host;
    int port = 0; // 0 when none was written

    friend bool operator==(const HostAndPort &a, const HostAndPort &b)
    {
        return a.host == b.host && a.port == b.port;
    }
};

enum class PortRule
{
    Optional,
    Required
};

// No value, and the reason in *error, for an empty host, a port that is not a number from 1 to
// 65535, or (with PortRule::Required) a missing port.
std::optional<HostAndPort> parseHostAndPort(const QString &text, PortRule rule, QString *error);

// The text back: IPv6 addresses in brackets when a port follows.
QString hostAndPortText(const HostAndPort &address);
