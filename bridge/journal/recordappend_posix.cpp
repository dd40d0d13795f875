#include "journal/recordappend.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::string systemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// The file open for appending, created when missing (and then told apart: the folder's names
// must be synced too). Two processes creating it at once both end up with the one file.
int openForAppend(const RecordFilePath &file, bool *created)
{
    for (;;) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        const int made =
            ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
        if (made >= 0) {
            *created = true;
            return made;
        }
        if (errno != EEXIST)
            return -1;
    }
}

} // namespace

RecordAppend appendRecord(const RecordFilePath &file, const char *bytes, std::size_t size)
{
    RecordAppend result;
    const int fd = openForAppend(file, &result.created);
    if (fd < 0) {
        result.error = systemError("open");
        return result;
    }
    // O_APPEND puts every write at the end as one step. The lock keeps a record that needs more
    // than one write (a full disk, a signal) from being split by another writer's record.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            result.error = systemError("flock");
            ::close(fd);
            return result;
        }
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result.error = systemError("write");
            break;
        }
        done += std::size_t(n);
    }
    // Handed to the system is not yet on the disk: a power cut would still take it.
    if (done == size) {
        if (::fsync(fd) == 0)
            result.written = true;
        else
            result.error = systemError("fsync");
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return result;
}
