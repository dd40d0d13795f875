// The relay on Windows: "tasklist" tells whether it runs, CreateProcessW starts it without a
// console window, and the process this bridge started is ended 5 s later. No Qt here, so that
// mingw-w64 compiles this file on any machine.
//
// Both programs are started by their full path, never by bare name: the search for a bare name
// looks in the current folder before the system folder, so a tasklist.exe or echoferry.exe
// planted there would run at every discovery round.

#include "discovery/relaycommand.h"
#include "discovery/relaycontrol.h"

#include <map>
#include <string>
#include <string_view>
#include <windows.h>

namespace relaycontrol {

namespace {

constexpr DWORD kHiddenProcessFlags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT; // 0x08000400
constexpr DWORD kTasklistTimeoutMs = 30000;

// The relays this bridge started, by process id, with the handle that lets it end them.
std::map<ProcessId, HANDLE> &startedRelays()
{
    static std::map<ProcessId, HANDLE> relays;
    return relays;
}

std::wstring widen(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
    return wide;
}

// tasklist.exe in the system folder.
std::wstring tasklistProgram()
{
    const UINT size = GetSystemDirectoryW(nullptr, 0);
    if (size == 0)
        return {};
    std::wstring folder(size, L'\0');
    const UINT length = GetSystemDirectoryW(&folder[0], size);
    if (length == 0 || length >= size)
        return {};
    folder.resize(length);
    return programInFolder(folder, L"tasklist.exe");
}

// Starts `program` (a full path) with `arguments`, detached and without a console window. Fills
// *process when the caller wants to keep the process handle; otherwise both handles are closed
// at once.
bool startHiddenProcess(const std::wstring &program, std::wstring_view arguments,
                        const std::wstring &directory, PROCESS_INFORMATION *process,
                        STARTUPINFOW startup = {})
{
    std::wstring commandLine = quotedCommandLine(program, arguments);
    if (commandLine.empty())
        return false;
    if (startup.cb == 0) {
        startup.cb = sizeof startup;
        startup.dwX = startup.dwY = CW_USEDEFAULT;
        startup.dwXSize = startup.dwYSize = CW_USEDEFAULT;
    }
    PROCESS_INFORMATION info = {};
    const BOOL inherit = (startup.dwFlags & STARTF_USESTDHANDLES) ? TRUE : FALSE;
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, inherit,
                        kHiddenProcessFlags, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &info))
        return false;
    CloseHandle(info.hThread);
    if (process)
        *process = info;
    else
        CloseHandle(info.hProcess);
    return true;
}

} // namespace

bool isEchoferryRunning()
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
        return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    // Only the list is read, from standard output; tasklist's error stream goes to the NUL
    // device, so that no error text is mixed into the list.
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = nul != INVALID_HANDLE_VALUE ? nul : nullptr;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION tasklist = {};
    const bool started = startHiddenProcess(tasklistProgram(), std::wstring_view(), std::wstring(),
                                            &tasklist, startup);
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!started) {
        CloseHandle(readEnd);
        return false;
    }

    // Read while it runs, so a long task list cannot fill the pipe and stall it.
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    const ULONGLONG deadline = GetTickCount64() + kTasklistTimeoutMs;
    while (GetTickCount64() < deadline) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr))
            break; // tasklist has ended and the pipe is drained
        if (waiting == 0) {
            if (WaitForSingleObject(tasklist.hProcess, 20) == WAIT_OBJECT_0) {
                PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr);
                if (waiting == 0)
                    break;
            }
            continue;
        }
        if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0)
            break;
        output.append(buffer, got);
    }
    CloseHandle(readEnd);
    CloseHandle(tasklist.hProcess);
    return output.find("echoferry") != std::string::npos;
}

std::optional<ProcessId> startEchoferry(const std::string &applicationDir)
{
    const std::wstring directory = widen(applicationDir);
    const std::wstring program = programInFolder(directory, L"echoferry.exe");
    PROCESS_INFORMATION relay = {};
    if (!startHiddenProcess(program, L"run", directory, &relay))
        return std::nullopt;

    // A console window titled with the relay's full path would show despite the flags on some
    // systems; hide it if there is one right now.
    if (HWND window = FindWindowW(nullptr, program.c_str()))
        ShowWindowAsync(window, SW_HIDE);

    const ProcessId id = relay.dwProcessId;
    startedRelays()[id] = relay.hProcess;
    return id;
}

void stopEchoferry(ProcessId id)
{
    auto &relays = startedRelays();
    const auto found = relays.find(id);
    if (found == relays.end())
        return;
    if (WaitForSingleObject(found->second, 0) == WAIT_TIMEOUT)
        TerminateProcess(found->second, 0);
    CloseHandle(found->second);
    relays.erase(found);
}

} // namespace relaycontrol
