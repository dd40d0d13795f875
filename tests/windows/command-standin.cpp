// A stand-in for a Windows command (netsh.exe, sc.exe) that the installer runs, put in the Wine
// prefix's system folder in the command's place: it appends the command line it was given to the
// file HYTEK_STANDIN_LOG after the program's own name in capitals, and succeeds (Wine's netsh does
// nothing with a firewall rule, and the test's service is its own). Wine loads it there only for
// a program run with a DLL override ("sc.exe=n"); without one, Wine's own command runs.
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace {

std::wstring environment(const std::wstring &name)
{
    wchar_t value[4096];
    const DWORD n = ::GetEnvironmentVariableW(name.c_str(), value, DWORD(std::size(value)));
    return n > 0 && n < std::size(value) ? std::wstring(value, n) : std::wstring();
}

// The arguments as given: the command line after the program's own name.
std::wstring arguments()
{
    const wchar_t *line = ::GetCommandLineW();
    if (*line == L'"') {
        line = std::wcschr(line + 1, L'"');
        line = line ? line + 1 : L"";
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

std::wstring ownName()
{
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, n);
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        name.erase(dot);
    for (wchar_t &c : name)
        c = wchar_t(std::towupper(c));
    return name;
}

} // namespace

int wmain()
{
    const std::wstring name = ownName();
    const std::wstring args = arguments();
    const std::wstring log = environment(L"HYTEK_STANDIN_LOG");
    if (!log.empty()) {
        const std::wstring line = name + L" " + args + L"\r\n";
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), nullptr,
                                                0, nullptr, nullptr);
        std::string utf8(std::size_t(bytes), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), utf8.data(), bytes,
                              nullptr, nullptr);
        const HANDLE file =
            ::CreateFileW(log.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            ::WriteFile(file, utf8.data(), DWORD(utf8.size()), &written, nullptr);
            ::CloseHandle(file);
        }
    }
    return 0;
}
