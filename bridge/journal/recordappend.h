#pragma once

#include <cstddef>
#include <string>

// Appends one record to the end of a file that other processes may be appending to at the same
// moment (the running bridge and hytekbridge --resend-journal, or two bridges given one journal):
// the record lands whole after everything written before it, never over another record, and is
// on the disk before the call returns. The file is created when missing.
//
// Qt-free, so that a small Windows program can drive the same code from several processes at once.

#ifdef _WIN32
using RecordFilePath = std::wstring;
#else
using RecordFilePath = std::string; // in the file system's encoding
#endif

struct RecordAppend
{
    bool written = false; // the whole record is in the file and synced
    bool created = false; // the call created the file (its folder's list of names changed)
    std::string error;    // the system's reason when not written, UTF-8
};

RecordAppend appendRecord(const RecordFilePath &file, const char *bytes, std::size_t size);
