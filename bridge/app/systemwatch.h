#pragma once

#include "app/systemevents.h"

#include <functional>

// Windows: the console handler and a hidden window that hear the system's end and device changes,
// free of Qt (quitonsignal_win.cpp ties them to the event loop; a small test program drives them
// under Wine as they are).

struct SystemWatchHooks
{
    // Asks the event loop to finish; called on a thread of the system's.
    std::function<void(EndingEvent)> quit;
    // Serial ports may have come or gone; called on the hidden window's thread.
    std::function<void()> serialPortsChanged;
};

// Installs the console handler and starts the hidden window's thread, once. Handlers that must
// hold their answer until the bridge has stopped wait on `gate`.
void watchSystem(StopGate &gate, SystemWatchHooks hooks);

// The class of the bridge's hidden window. The installer finds running bridges by it and sends
// them WM_CLOSE before it replaces their files.
inline constexpr wchar_t kSystemWindowClass[] = L"hytekbridge.SystemEvents";
