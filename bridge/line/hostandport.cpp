/*
 * Reads an operator's host-and-port text into a HostAndPort and writes one back. parseHostAndPort
 * picks the form from the first character and the number of colons, then splits off the port text.
 * It checks the host and hands the port to portNumber, the one place a port is validated; each
 * failure leaves its reason in *error. hostAndPortText brackets a host with colons only when a
 * port follows, so its output parses back to an equal value.
 */
#include "line/hostandport.h"

namespace {

constexpr int kHighestPort = 65535;

std::optional<int> portNumber(const QString &text, QString *error)
{
    // Only 0-9 pass, so "+80" or " 80" is refused whatever toLongLong makes of it; an empty text
    // starts out false.
    bool digitsOnly = !text.isEmpty();
    for (const QChar c : text)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    bool ok = false;
    // ok is false for digits beyond qlonglong's range; "70000" reads as a number but then fails
    // the range check.
    const qlonglong port = text.toLongLong(&ok);
    if (!digitsOnly || !ok || port < 1 || port > kHighestPort) {
        *error = QStringLiteral("the port must be a number from 1 to %1, not '%2'")
                     .arg(kHighestPort)
                     .arg(text);
        return std::nullopt;
    }
    return static_cast<int>(port);
}

} // namespace

std::optional<HostAndPort> parseHostAndPort(const QString &text, PortRule rule, QString *error)
{
    HostAndPort address;
    QString portText;
    bool hasPort = false;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        const QString rest = close < 0 ? QString() : text.mid(close + 1);
        if (close < 0 || (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))) {
            *error = QStringLiteral("'%1' is not [IPv6 address] or [IPv6 address]:PORT").arg(text);
            return std::nullopt;
        }
        address.host = text.mid(1, close - 1);
        hasPort = !rest.isEmpty();
        portText = rest.mid(1);
    } else if (text.count(QLatin1Char(':')) > 1) {
        address.host = text; // a bare IPv6 address
    } else {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        address.host = colon < 0 ? text : text.left(colon);
        hasPort = colon >= 0;
        // "host:" sets hasPort with an empty portText, which portNumber refuses; with no colon at
        // all portText goes unused.
        portText = text.mid(colon + 1);
    }

    // Reached with "[]", ":80" or an empty text.
    if (address.host.isEmpty()) {
        *error = QStringLiteral("'%1' names no host").arg(text);
        return std::nullopt;
    }
    if (hasPort) {
        const std::optional<int> port = portNumber(portText, error);
        if (!port)
            return std::nullopt;
        address.port = *port;
    } else if (rule == PortRule::Required) {
        *error = QStringLiteral("'%1' has no port: write ADDRESS:PORT").arg(text);
        return std::nullopt;
    }
    return address;
}

QString hostAndPortText(const HostAndPort &address)
{
    // Port 0 means none was written, so the host comes back as it is, a bare IPv6 address
    // included.
    if (address.port == 0)
        return address.host;
    const QString host = address.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + address.host + QLatin1Char(']')
                             : address.host;
    return host + QLatin1Char(':') + QString::number(address.port);
}
