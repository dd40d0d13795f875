#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// What the bridge does when the system asks it to end or tells it that devices came or went.
// The Windows handlers (quitonsignal_win.cpp) translate the system's codes into these terms and
// act on the answer; the decisions themselves are here, free of Qt and of Windows, so that every
// build can check them.

// How the system asks the bridge to end, or takes it back.
enum class EndingEvent
{
    Interrupt,           // Ctrl+C in the console
    Break,               // Ctrl+Break
    ConsoleClose,        // the console window is closed
    Logoff,              // the user logs off (a console program without windows hears it)
    Shutdown,            // the system shuts down (likewise)
    SessionEndQuery,     // WM_QUERYENDSESSION: may the session end?
    SessionEnd,          // WM_ENDSESSION with TRUE: the session ends now
    SessionEndCancelled, // WM_ENDSESSION with FALSE: it does not end after all
    CloseRequest,        // WM_CLOSE to the bridge's hidden window (the installer closing it)
};

struct EndingReply
{
    bool handled = false; // the bridge answers the event (otherwise the system's default applies)
    bool quit = false;    // the event loop is asked to finish
    // The answer is held back until the bridge has stopped: the system ends the process (after a
    // console event) or the session (after the session's end) as soon as it is given.
    bool waitForStop = false;
};

EndingReply replyTo(EndingEvent event);

// The bound on holding back an answer. Windows ends the process itself after a few seconds
// (5 s after a console close, the session's time-out at shutdown); a bridge that has not stopped
// by then is not waited for longer.
constexpr std::chrono::milliseconds kStopWaitBound{20000};

// Lets a handler on a thread of the system's wait until the bridge, on the event loop's thread,
// has stopped (journal synced, database sessions closed, port released).
class StopGate
{
public:
    // Acts on `event`: calls `quit` when the reply says so, then, when it says to wait, waits
    // until markStopped() or until `bound` has passed. The reply tells the handler what to answer.
    EndingReply handle(EndingEvent event, const std::function<void()> &quit,
                       std::chrono::milliseconds bound = kStopWaitBound);

    // The bridge has stopped: every handler waiting, and every one after, answers at once.
    void markStopped();
    bool stopped() const;

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool isStopped = false;
};

// How a device change is reported (WM_DEVICECHANGE).
enum class DeviceChange
{
    Arrival,        // DBT_DEVICEARRIVAL
    RemoveComplete, // DBT_DEVICEREMOVECOMPLETE
    NodesChanged,   // DBT_DEVNODES_CHANGED: something was added or removed, not said what
    Other,          // queries, configuration changes and the like
};
enum class DeviceKind
{
    Port,            // DBT_DEVTYP_PORT: a serial or parallel port by its name
    SerialInterface, // DBT_DEVTYP_DEVICEINTERFACE of the serial-port class
    Volume,          // a drive letter
    Other,
    None, // the change carries no device
};

// Whether the list of serial ports may have changed: a port came or went. A USB adapter's driver
// reports its port in one of these forms, some only as "devices changed".
bool serialPortsMayHaveChanged(DeviceChange change, DeviceKind kind);
