#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// A peer's address as the line shows and compares it. On a socket that listens on IPv4 and IPv6
// alike ("[::]:PORT") an IPv4 peer arrives as ::ffff:a.b.c.d; it is the same peer as a.b.c.d and
// is written that way.
QHostAddress plainAddress(const QHostAddress &address);

// "10.0.0.20:4001", "[fe80::1]:4001".
QString addressText(const QHostAddress &address, quint16 port);

// Whether the peer is one of the allowed addresses, IPv4 peers compared alike however they arrive.
// Nothing else is taken as equal: ::1 is not 127.0.0.1, since the operator wrote which one is
// meant.
bool isAllowedPeer(const QHostAddress &peer, const QList<QHostAddress> &allowed);
