#include "line/keepalive.h"

#include <winsock2.h>

#include <mstcpip.h>

// Windows takes the idle time and the interval per socket (SIO_KEEPALIVE_VALS) but always sends
// ten probes, so the interval is shortened to give up after the same total time as elsewhere.
bool enableKeepAlive(qintptr descriptor, const KeepAliveTimes &times, QString *error)
{
    constexpr int kWindowsProbes = 10;
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(times.idle).count());
    values.keepaliveinterval = static_cast<ULONG>(
        std::chrono::milliseconds(times.interval * times.probes).count() / kWindowsProbes);
    DWORD returned = 0;
    if (::WSAIoctl(static_cast<SOCKET>(descriptor), SIO_KEEPALIVE_VALS, &values, sizeof values,
                   nullptr, 0, &returned, nullptr, nullptr) == 0)
        return true;
    *error = QStringLiteral("SIO_KEEPALIVE_VALS: error %1").arg(::WSAGetLastError());
    return false;
}
