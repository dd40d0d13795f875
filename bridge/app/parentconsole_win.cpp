#include "app/parentconsole.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool hasHandle(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE;
}

} // namespace

void attachParentConsole()
{
    // Streams that were handed over (redirected to a file or a pipe, or inherited under Wine)
    // are kept as they are.
    const bool haveOut = hasHandle(STD_OUTPUT_HANDLE);
    const bool haveErr = hasHandle(STD_ERROR_HANDLE);
    if (!haveOut || !haveErr) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS))
            return; // started from the desktop: the log goes to the system's debug output
        if (!haveOut && std::freopen("CONOUT$", "w", stdout))
            std::setvbuf(stdout, nullptr, _IONBF, 0);
        if (!haveErr && std::freopen("CONOUT$", "w", stderr))
            std::setvbuf(stderr, nullptr, _IONBF, 0);
    }
    // Qt logs a program without a console window of its own to the debug output, which a service
    // or an operator at a console never sees: with a standard error stream, the log goes there.
    _putenv_s("QT_FORCE_STDERR_LOGGING", "1");
}
