#pragma once

#include <QObject>

#include <functional>

// Ends the event loop cleanly on SIGINT and SIGTERM (Ctrl+C, systemd, kill), or on Windows on
// Ctrl+C, Ctrl+Break, the console closing, the user logging off, the system shutting down and the
// installer's close request, so the serial line is closed, the database sessions end and a relay
// the bridge started is stopped. Windows ends a console program as soon as its console handler
// returns, and a session as soon as its windows have answered its end: there the handlers hold
// their answer until bridgeStopped() (at most a bound of some seconds).
void quitOnTerminationSignals();

// The bridge has stopped: its journal is synced, its database sessions closed and its port
// released. Handlers that hold back the system's ending may answer now.
void bridgeStopped();

// Calls bridgeStopped() when it goes: declared before the bridge, it goes right after it.
struct StoppedOnLeaving
{
    StoppedOnLeaving() = default;
    StoppedOnLeaving(const StoppedOnLeaving &) = delete;
    StoppedOnLeaving &operator=(const StoppedOnLeaving &) = delete;
    ~StoppedOnLeaving() { bridgeStopped(); }
};

// Calls `changed` on the event loop's thread, while `context` lives, each time the system reports
// serial ports coming or going (on Windows, a USB adapter plugged in or pulled). Where the system
// reports nothing of the kind, it is never called.
void onSerialPortsChanged(QObject *context, std::function<void()> changed);
