/*
 * Writes and compares peer addresses, treating an IPv4-mapped IPv6 peer as plain IPv4.
 */
#include "line/peeraddress.h"

#include "line/hostandport.h"

QHostAddress plainAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    // Succeeds for an IPv4 address and for ::ffff:a.b.c.d, giving a.b.c.d either way.
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

QString addressText(const QHostAddress &address, quint16 port)
{
    return hostAndPortText({plainAddress(address).toString(), port});
}

bool isAllowedPeer(const QHostAddress &peer, const QList<QHostAddress> &allowed)
{
    for (const QHostAddress &address : allowed) {
        if (address.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}
