#include "journal/recordappend.h"

#include <windows.h>

namespace {

std::string systemError(const char *what, DWORD code)
{
    wchar_t text[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                                    DWORD(sizeof text / sizeof text[0]), nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                          text[length - 1] == L' ' || text[length - 1] == L'.'))
        --length;
    std::string message(what);
    message += ": error " + std::to_string(code);
    if (length > 0) {
        const int bytes =
            ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
        std::string utf8(std::size_t(bytes), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), utf8.data(), bytes, nullptr, nullptr);
        message += " (" + utf8 + ")";
    }
    return message;
}

// The lock is taken on one byte far past any journal's end: it orders the writers of this file
// without keeping a reader from any byte of it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

} // namespace

RecordAppend appendRecord(const RecordFilePath &file, const char *bytes, std::size_t size)
{
    RecordAppend result;
    if (size > MAXDWORD) {
        result.error = "the record is too large for one write";
        return result;
    }
    // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at the end of the
    // file as it is at that moment, whatever other handles wrote meanwhile (a handle opened for
    // writing would keep its own position, and two writers would overwrite each other). Reading
    // is asked for only because a lock needs it. The sharing lets the window read the journal
    // and another process append while this one does.
    const HANDLE handle =
        ::CreateFileW(file.c_str(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        result.error = systemError("CreateFile", ::GetLastError());
        return result;
    }
    result.created = ::GetLastError() != ERROR_ALREADY_EXISTS;

    OVERLAPPED lockAt{};
    lockAt.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt)) {
        result.error = systemError("LockFileEx", ::GetLastError());
        ::CloseHandle(handle);
        return result;
    }
    // The end of the file, named explicitly as well: one write, at the end as it is now.
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    if (!::WriteFile(handle, bytes, DWORD(size), &written, &atEnd))
        result.error = systemError("WriteFile", ::GetLastError());
    else if (written != size)
        result.error =
            "WriteFile wrote " + std::to_string(written) + " of " + std::to_string(size) + " bytes";
    // Handed to the system is not yet on the disk: a power cut would still take it.
    else if (!::FlushFileBuffers(handle))
        result.error = systemError("FlushFileBuffers", ::GetLastError());
    else
        result.written = true;
    ::UnlockFileEx(handle, 0, 1, 0, &lockAt);
    ::CloseHandle(handle);
    return result;
}
