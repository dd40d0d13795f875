#pragma once

#include <QByteArray>

// Tells systemd how the service is doing ("READY=1", "STATUS=..."), for a unit of Type=notify.
// Returns whether the message was sent: false when the program does not run under systemd
// (NOTIFY_SOCKET unset), on a system without libsystemd, or when the socket refused it.
bool notifySystemd(const QByteArray &state);
