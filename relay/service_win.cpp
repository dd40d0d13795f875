// echoferry as the Windows service "Ferrowave". The service is installed and removed outside the
// program (sc.exe create Ferrowave binPath= "...\echoferry.exe" type= own).

#include "relay.h"

#include <windows.h>

#include <atomic>

namespace echoferry {
namespace {

wchar_t serviceName[] = L"Ferrowave";

SERVICE_STATUS_HANDLE statusHandle = nullptr;
// Written by the service thread, read by the control handler on the dispatcher's thread.
std::atomic<DWORD> currentState{SERVICE_STOPPED};
std::atomic<int> relayExitCode{0};

// What the service manager is told for `state`. The stopped status is one and the same after a
// stop and after a fatal error (exit code 0, stop and shutdown accepted): the error is told by the
// relay's message and by the process's exit code 1.
constexpr SERVICE_STATUS serviceStatus(DWORD state)
{
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING || state == SERVICE_STOPPED
                                    ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN
                                    : 0;
    status.dwWin32ExitCode = NO_ERROR; // the other fields stay 0
    // The relay returns between two datagrams, well within this.
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? 3000 : 0;
    return status;
}

// What depends on the state, checked by every build of this file: the stopped status accepts stop
// and shutdown and waits for nothing; a stop in progress accepts nothing more.
constexpr SERVICE_STATUS stopped = serviceStatus(SERVICE_STOPPED);
static_assert(stopped.dwControlsAccepted == (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
static_assert(stopped.dwWaitHint == 0);
static_assert(serviceStatus(SERVICE_STOP_PENDING).dwControlsAccepted == 0);

void reportState(DWORD state)
{
    currentState = state;
    if (statusHandle == nullptr)
        return;
    SERVICE_STATUS status = serviceStatus(state);
    ::SetServiceStatus(statusHandle, &status);
}

void WINAPI controlHandler(DWORD control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // The relay loop returns and the service thread reports the stopped state once the
        // sockets are closed; nothing is ended from outside.
        reportState(SERVICE_STOP_PENDING);
        requestStop();
        break;
    case SERVICE_CONTROL_INTERROGATE:
        reportState(currentState);
        break;
    default:
        break;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR *)
{
    statusHandle = ::RegisterServiceCtrlHandlerW(serviceName, controlHandler);
    if (statusHandle == nullptr)
        reportError(false, "RegisterServiceCtrlHandler", int(::GetLastError()));
    reportState(SERVICE_RUNNING);
    relayExitCode = runRelay();
    reportState(SERVICE_STOPPED);
}

} // namespace

std::optional<int> runAsService()
{
    SERVICE_TABLE_ENTRYW table[] = {{serviceName, serviceMain}, {nullptr, nullptr}};
    if (::StartServiceCtrlDispatcherW(table))
        return relayExitCode.load();
    const DWORD error = ::GetLastError();
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        return std::nullopt; // started from a command line, not by the service manager
    reportError(true, "StartServiceCtrlDispatcher", int(error));
    return 1;
}

} // namespace echoferry
