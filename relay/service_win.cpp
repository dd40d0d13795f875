// echoferry as the Windows service "Ferrowave". The service is installed and removed outside the
// program (sc.exe create Ferrowave binPath= "...\echoferry.exe" type= own).

#include "relay.h"

#include <windows.h>

#include <atomic>

namespace echoferry {
namespace {

wchar_t serviceName[] = L"Ferrowave";

SERVICE_STATUS_HANDLE statusHandle = nullptr;
// Written by the service thread and the control handler (the dispatcher's thread).
std::atomic<DWORD> currentState{SERVICE_STOPPED};
std::atomic<DWORD> checkPoint{0};
std::atomic<bool> relayFailed{false};
std::atomic<int> relayExitCode{0};

// How long the service manager is told to wait before it may take the service for hung. The
// relay's sockets are set up in a moment; a stop ends the relay between two datagrams.
constexpr DWORD kStartWaitHintMs = 3000;
constexpr DWORD kStopWaitHintMs = 1000;

// What the service manager is told for `state`. Controls are taken only while running: stop, and
// the system's shutdown (pre-shutdown first, where the system sends it, so the relay's sockets are
// closed before the network goes). A relay ended by a fatal error stops with a service-specific
// exit code, which the service manager counts as a failure: the installer's restart-on-failure
// actions then start it again.
constexpr SERVICE_STATUS serviceStatus(DWORD state, DWORD step, bool failed)
{
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_SHUTDOWN
            : 0;
    const bool failedStop = state == SERVICE_STOPPED && failed;
    status.dwWin32ExitCode = failedStop ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = failedStop ? 1 : 0;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? step : 0;
    status.dwWaitHint = state == SERVICE_START_PENDING  ? kStartWaitHintMs
                        : state == SERVICE_STOP_PENDING ? kStopWaitHintMs
                                                        : 0;
    return status;
}

// What depends on the state, checked by every build of this file.
static_assert(serviceStatus(SERVICE_START_PENDING, 1, false).dwControlsAccepted == 0);
static_assert(serviceStatus(SERVICE_START_PENDING, 1, false).dwWaitHint == kStartWaitHintMs);
static_assert(serviceStatus(SERVICE_START_PENDING, 1, false).dwCheckPoint == 1);
static_assert(serviceStatus(SERVICE_RUNNING, 1, false).dwControlsAccepted ==
              (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_SHUTDOWN));
static_assert(serviceStatus(SERVICE_RUNNING, 1, false).dwWaitHint == 0);
static_assert(serviceStatus(SERVICE_RUNNING, 1, false).dwCheckPoint == 0);
static_assert(serviceStatus(SERVICE_STOP_PENDING, 2, false).dwControlsAccepted == 0);
static_assert(serviceStatus(SERVICE_STOP_PENDING, 2, false).dwWaitHint == kStopWaitHintMs);
static_assert(serviceStatus(SERVICE_STOPPED, 3, false).dwWin32ExitCode == NO_ERROR);
static_assert(serviceStatus(SERVICE_STOPPED, 3, false).dwWaitHint == 0);
static_assert(serviceStatus(SERVICE_STOPPED, 3, true).dwWin32ExitCode ==
              ERROR_SERVICE_SPECIFIC_ERROR);
static_assert(serviceStatus(SERVICE_STOPPED, 3, true).dwServiceSpecificExitCode == 1);

void reportState(DWORD state)
{
    currentState = state;
    const DWORD step = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING
                           ? ++checkPoint
                           : checkPoint.load();
    if (statusHandle == nullptr)
        return;
    SERVICE_STATUS status = serviceStatus(state, step, relayFailed);
    ::SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI controlHandler(DWORD control, DWORD, void *, void *)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_SHUTDOWN:
        // The relay loop returns and the service thread reports the stopped state once the
        // sockets are closed; nothing is ended from outside.
        if (currentState == SERVICE_RUNNING) {
            reportState(SERVICE_STOP_PENDING);
            requestStop();
        }
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR *)
{
    statusHandle = ::RegisterServiceCtrlHandlerExW(serviceName, controlHandler, nullptr);
    if (statusHandle == nullptr)
        reportError(false, "RegisterServiceCtrlHandlerEx", int(::GetLastError()));
    reportState(SERVICE_START_PENDING);
    relayExitCode = runRelay([] { reportState(SERVICE_RUNNING); });
    relayFailed = relayExitCode != 0;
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
