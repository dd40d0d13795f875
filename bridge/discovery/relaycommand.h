#pragma once

// The program paths and command lines relay control hands to CreateProcessW. Pure string work
// without Qt or Windows headers, so that it is tested here and compiled by mingw-w64 alike.

#include <string>
#include <string_view>

namespace relaycontrol {

// The full path of `fileName` in `folder`, with Windows separators: "C:/meet/bridge" and
// "C:\meet\bridge\" both give "C:\meet\bridge\echoferry.exe". Empty for an empty folder, so that
// a program is never left to the search order, which looks in the current folder first.
inline std::wstring programInFolder(std::wstring folder, std::wstring_view fileName)
{
    if (folder.empty())
        return {};
    for (wchar_t &c : folder) {
        if (c == L'/')
            c = L'\\';
    }
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    folder += L'\\';
    folder += fileName;
    return folder;
}

// The command line for `program`: its path quoted as the first word, so that a folder with
// blanks is not split, then the arguments. Empty when there is no path or the path holds a
// quote, which no Windows file name can.
inline std::wstring quotedCommandLine(const std::wstring &program, std::wstring_view arguments)
{
    if (program.empty() || program.find(L'"') != std::wstring::npos)
        return {};
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) {
        commandLine += L' ';
        commandLine += arguments;
    }
    return commandLine;
}

} // namespace relaycontrol
