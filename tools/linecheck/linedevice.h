#pragma once

#include "line/hostandport.h"

#include <QString>

#include <memory>

class QIODevice;

namespace linecheck {

// The line the tool plays the timing software on, opened for the blocking calls the runner makes:
// a serial port at 9600 baud 8N1, or a TCP connection to the bridge, made by the tool or taken from
// the bridge. Null, with the reason in *error, when it cannot be had.
std::unique_ptr<QIODevice> openSerialLine(const QString &portName, QString *error);
std::unique_ptr<QIODevice> connectLine(const HostAndPort &bridge, int timeoutMs, QString *error);
// Listens on the address until the bridge connects, timeoutMs at most.
std::unique_ptr<QIODevice> listenLine(const HostAndPort &address, int timeoutMs, QString *error);

// Before a wait for data: forgets an earlier wait's time-out, which a serial port keeps as its
// error.
void clearWaitError(QIODevice &line);
// After a wait for data that returned nothing: whether it only timed out, and the line is still
// there to wait on again.
bool waitOnlyTimedOut(QIODevice &line);

} // namespace linecheck
