/*
 * Checks the network line's addresses on top of parseHostAndPort. A listen address needs a port
 * and an IP literal, while a connect address needs only a port. An allow list is read entry by
 * entry into QHostAddress values, and listeningAddress turns a listen host into the address a
 * socket binds.
 */
#include "line/lineaddress.h"

#include <QRegularExpression>

namespace {

// "4001" or ":4001": a port with no address.
bool isBarePort(const QString &text)
{
    static const QRegularExpression port(QStringLiteral("^:?[0-9]+$"));
    return port.match(text).hasMatch();
}

} // namespace

std::optional<HostAndPort> parseListenAddress(const QString &text, QString *error)
{
    // Caught first for a clearer reason: "4001" would otherwise fail as a host with no port, and
    // ":4001" as no host.
    if (isBarePort(text)) {
        *error = QStringLiteral("'%1' names no address to listen on: write ADDRESS:PORT, "
                                "0.0.0.0:PORT for every network")
                     .arg(text);
        return std::nullopt;
    }
    std::optional<HostAndPort> address = parseHostAndPort(text, PortRule::Required, error);
    // A host name such as "localhost" parses as a host but gives a null QHostAddress, so only
    // literal addresses are listened on.
    if (address && QHostAddress(address->host).isNull()) {
        *error = QStringLiteral("'%1' is not an IP address of this machine").arg(address->host);
        return std::nullopt;
    }
    return address;
}

std::optional<HostAndPort> parseConnectAddress(const QString &text, QString *error)
{
    return parseHostAndPort(text, PortRule::Required, error);
}

std::optional<QList<QHostAddress>> parseAllowList(const QString &text, QString *error)
{
    QList<QHostAddress> addresses;
    // An empty text splits into one empty entry, and a trailing comma adds another; both are
    // refused below.
    const QStringList entries = text.split(QLatin1Char(','));
    for (QString entry : entries) {
        entry = entry.trimmed();
        if (entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']')))
            entry = entry.mid(1, entry.size() - 2);
        const QHostAddress address(entry);
        if (address.isNull()) {
            *error = entry.isEmpty()
                         ? QStringLiteral("'%1' has an empty entry: write ADDRESS[,ADDRESS...]")
                               .arg(text)
                         : QStringLiteral("'%1' is not an IP address").arg(entry);
            return std::nullopt;
        }
        addresses << address;
    }
    return addresses;
}

QHostAddress listeningAddress(const QString &host)
{
    const QHostAddress address(host);
    // QHostAddress::Any listens on IPv4 and IPv6, where AnyIPv6 would listen on IPv6 alone.
    return address == QHostAddress(QHostAddress::AnyIPv6) ? QHostAddress(QHostAddress::Any)
                                                          : address;
}
