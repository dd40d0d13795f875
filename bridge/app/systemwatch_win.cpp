#include "app/systemwatch.h"

#include <windows.h>

#include <dbt.h>

namespace {

StopGate *theGate = nullptr;
SystemWatchHooks theHooks;

// The serial-port device interface class (GUID_DEVINTERFACE_COMPORT).
constexpr GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

EndingReply handleEnding(EndingEvent event)
{
    return theGate->handle(event, [event] {
        if (theHooks.quit)
            theHooks.quit(event);
    });
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return handleEnding(EndingEvent::Interrupt).handled;
    case CTRL_BREAK_EVENT:
        return handleEnding(EndingEvent::Break).handled;
    case CTRL_CLOSE_EVENT:
        return handleEnding(EndingEvent::ConsoleClose).handled;
    case CTRL_LOGOFF_EVENT:
        return handleEnding(EndingEvent::Logoff).handled;
    case CTRL_SHUTDOWN_EVENT:
        return handleEnding(EndingEvent::Shutdown).handled;
    default:
        return FALSE;
    }
}

DeviceKind deviceKind(LPARAM data)
{
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(data);
    if (header == nullptr)
        return DeviceKind::None;
    switch (header->dbch_devicetype) {
    case DBT_DEVTYP_PORT:
        return DeviceKind::Port;
    case DBT_DEVTYP_DEVICEINTERFACE: {
        const auto *device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(data);
        return IsEqualGUID(device->dbcc_classguid, kComPortInterface) ? DeviceKind::SerialInterface
                                                                      : DeviceKind::Other;
    }
    case DBT_DEVTYP_VOLUME:
        return DeviceKind::Volume;
    default:
        return DeviceKind::Other;
    }
}

DeviceChange deviceChange(WPARAM code)
{
    switch (code) {
    case DBT_DEVICEARRIVAL:
        return DeviceChange::Arrival;
    case DBT_DEVICEREMOVECOMPLETE:
        return DeviceChange::RemoveComplete;
    case DBT_DEVNODES_CHANGED:
        return DeviceChange::NodesChanged;
    default:
        return DeviceChange::Other;
    }
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        handleEnding(EndingEvent::SessionEndQuery);
        return TRUE;
    case WM_ENDSESSION:
        // The session may end as soon as every window has answered: the answer waits for the
        // bridge to stop.
        handleEnding(wParam ? EndingEvent::SessionEnd : EndingEvent::SessionEndCancelled);
        return 0;
    case WM_CLOSE:
        // The window stays until the process ends, so whoever asked can wait for it to go.
        handleEnding(EndingEvent::CloseRequest);
        return 0;
    case WM_DEVICECHANGE:
        if (serialPortsMayHaveChanged(deviceChange(wParam), deviceKind(lParam)) &&
            theHooks.serialPortsChanged)
            theHooks.serialPortsChanged();
        return TRUE;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

// A hidden top-level window on a thread of its own: the system sends the session's end and
// device changes to top-level windows only (a console program that loads the window system, as
// every Qt program does, gets no logoff or shutdown console event), and the thread can hold its
// answer while the event loop's thread stops the bridge.
DWORD WINAPI windowThread(void *)
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kSystemWindowClass;
    if (::RegisterClassW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return 1;
    const HWND window = ::CreateWindowExW(0, kSystemWindowClass, L"hytekbridge", WS_OVERLAPPED, 0,
                                          0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

} // namespace

void watchSystem(StopGate &gate, SystemWatchHooks hooks)
{
    if (theGate != nullptr)
        return;
    theGate = &gate;
    theHooks = std::move(hooks);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    if (const HANDLE thread = ::CreateThread(nullptr, 0, windowThread, nullptr, 0, nullptr))
        ::CloseHandle(thread);
}
