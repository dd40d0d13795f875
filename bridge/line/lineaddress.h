#pragma once

#include "line/hostandport.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

// The network line's addresses as an operator writes them (command line or settings file); no
// value, and the reason in *error, when they cannot be read.

// Where to listen: an IP address of this machine and a port. Every network only when written out,
// 0.0.0.0:PORT (IPv4) or [::]:PORT (IPv4 and IPv6): a bare port is refused, so that the bridge
// never listens on a network nobody meant.
std::optional<HostAndPort> parseListenAddress(const QString &text, QString *error);

// Where to connect: a host name or IP address and a port.
std::optional<HostAndPort> parseConnectAddress(const QString &text, QString *error);

// The address a listening socket binds for the host of parseListenAddress: "::" listens on IPv4
// and IPv6 alike, as an operator who writes [::]:PORT expects; any other address only on itself.
// A null address when the host is no IP address.
QHostAddress listeningAddress(const QString &host);

// The peers allowed to connect: IP addresses separated by commas, IPv6 with or without brackets.
std::optional<QList<QHostAddress>> parseAllowList(const QString &text, QString *error);
