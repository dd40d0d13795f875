// A writer of test records through the journal's append, for two processes appending to one file
// at the same moment under Wine:
//
//   journal-append FILE TAG COUNT READY_FILE START_FILE
//
// Creates READY_FILE, waits until START_FILE exists, then appends COUNT records. Record n of
// writer TAG spans several lines, its size varies from a line to several pages, and every line
// names TAG and n, so that a record split by, or written over by, another one shows.
#include "journal/recordappend.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring wide(const char *text)
{
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1)
        ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return out;
}

std::string record(const std::string &tag, int n)
{
    const int lines = 1 + (n * 37) % 300; // up to about 30 KB
    std::string text =
        "begin " + tag + " " + std::to_string(n) + " " + std::to_string(lines) + "\n";
    for (int i = 0; i < lines; ++i)
        text += "> " + tag + " " + std::to_string(n) + " " + std::to_string(i) + " " +
                std::string(std::size_t(40 + (i * 13 + n) % 60), char('a' + (n + i) % 26)) + "\n";
    return text + "end " + tag + " " + std::to_string(n) + "\n\n";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fputs("usage: journal-append FILE TAG COUNT READY_FILE START_FILE\n", stderr);
        return 2;
    }
    const std::wstring file = wide(argv[1]);
    const std::string tag = argv[2];
    const int count = std::atoi(argv[3]);
    const HANDLE ready = ::CreateFileW(wide(argv[4]).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) {
        std::fputs("cannot create the ready file\n", stderr);
        return 1;
    }
    ::CloseHandle(ready);
    const std::wstring start = wide(argv[5]);
    while (::GetFileAttributesW(start.c_str()) == INVALID_FILE_ATTRIBUTES)
        ::Sleep(1);
    for (int n = 0; n < count; ++n) {
        const std::string text = record(tag, n);
        const RecordAppend result = appendRecord(file, text.data(), text.size());
        if (!result.written) {
            std::fprintf(stderr, "record %d: %s\n", n, result.error.c_str());
            return 1;
        }
    }
    return 0;
}
