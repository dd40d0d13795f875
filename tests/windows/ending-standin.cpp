// The bridge's ending handlers (bridge/app/systemwatch_win.cpp) in a small program of their own,
// for what Wine can show of them: the installer's close request and the session's end.
//
//   ending-standin LOG_FILE STOP_MS
//
// Writes "ready" once its hidden window is up, then waits until the handlers ask it to end
// ("asked to end N"), takes STOP_MS to stop as the bridge takes a while to close its line and
// database sessions, writes "stopped" and only then lets the handlers answer.
#include "app/systemevents.h"
#include "app/systemwatch.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

FILE *logFile = nullptr;

void say(const std::string &line)
{
    std::fprintf(logFile, "%s\n", line.c_str());
    std::fflush(logFile);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: ending-standin LOG_FILE STOP_MS\n", stderr);
        return 2;
    }
    logFile = std::fopen(argv[1], "a");
    if (logFile == nullptr)
        return 1;
    const DWORD stopMs = DWORD(std::atoi(argv[2]));
    const HANDLE asked = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    StopGate gate;
    watchSystem(gate, {[asked](EndingEvent event) {
                           say("asked to end " + std::to_string(int(event)));
                           ::SetEvent(asked);
                       },
                       [] { say("serial ports changed"); }});
    while (::FindWindowW(kSystemWindowClass, nullptr) == nullptr)
        ::Sleep(10);
    say("ready");
    ::WaitForSingleObject(asked, INFINITE);
    ::Sleep(stopMs);
    say("stopped");
    gate.markStopped();
    return 0;
}
