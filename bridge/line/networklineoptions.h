#pragma once

#include "line/hostandport.h"
#include "line/keepalive.h"

#include <QHostAddress>
#include <QList>

#include <chrono>

// The line to the timing software over TCP: which side listens, who may connect, and the times
// and limits that keep one bad peer from holding up the bridge.
struct NetworkLineOptions
{
    enum class Role
    {
        None,   // the serial line
        Listen, // the bridge is the server; the timing side connects to it
        Connect // the bridge connects to a device server or a timing computer that listens
    };
    Role role = Role::None;
    // As the operator wrote it: the address to listen on, or the peer to connect to.
    HostAndPort address;
    // With Listen: the only peer addresses accepted; empty accepts any.
    QList<QHostAddress> allowedPeers;

    // The pause after a failed attempt (to connect, or to listen on an address that is not up
    // yet), doubled after each further one up to longestPause.
    std::chrono::milliseconds firstPause{1000};
    std::chrono::milliseconds longestPause{10000};
    // A host that drops the attempt's packets would otherwise keep it waiting for minutes.
    std::chrono::milliseconds connectTimeout{5000};
    // Replies queued for a peer that does not read them; beyond this it is dropped, so that the
    // bridge's memory cannot grow without bound.
    qint64 maxUnsentBytes = 256 * 1024;
    KeepAliveTimes keepAlive;
};
