#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

// How soon a connection whose peer has vanished without a word (a device server switched off, a
// cable pulled, a timing computer that crashed) is given up: after `idle` without traffic the
// system sends a probe, then one every `interval`, and drops the connection when `probes` of them
// went unanswered. Without this a half-open connection looks open for hours, and a bridge that
// connects out would never try again.
struct KeepAliveTimes
{
    std::chrono::seconds idle{30};
    std::chrono::seconds interval{10};
    int probes = 3;

    std::chrono::seconds total() const { return idle + interval * probes; }
};

// Turns keepalive on, with these times, for the connected socket with this native descriptor. It
// also bounds how long data the peer does not acknowledge may wait, where the system can: while
// replies wait unacknowledged no probe is sent, and a vanished peer would otherwise hold the
// connection for the whole retransmission time (a quarter of an hour). False, with the system's
// reason in *error, when an option could not be set.
bool enableKeepAlive(qintptr descriptor, const KeepAliveTimes &times, QString *error);
