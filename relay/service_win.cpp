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

void reportState(DWORD state, int exitCode = 0)
{
    currentState = state;
    if (statusHandle == nullptr)
        return;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    // A fatal error shows in the service manager as the service's own exit code 1.
    status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = DWORD(exitCode);
    // The relay returns between two datagrams, well within this.
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? 3000 : 0;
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
    reportState(SERVICE_STOPPED, relayExitCode);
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
