/*
 * POSIX forms of the disk syncs. Each flushes what is pending, then calls fsync(), repeating it
 * while a signal interrupts it. A folder is opened read-only only to fsync its entries.
 */
#include "lynx/filesync.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

bool syncToDisk(QFile &file, QString *error)
{
    // Qt's own buffer is flushed first, since fsync() only sees data that has reached the
    // descriptor.
    if (!file.flush()) {
        *error = file.errorString();
        return false;
    }
    int result = 0;
    do {
        result = ::fsync(file.handle());
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool syncFolderToDisk(const QString &folder, QString *error)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int result = 0;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    // Saved before close(), which may change errno and hide the fsync failure.
    const int savedErrno = errno;
    ::close(descriptor);
    if (result != 0) {
        *error = QString::fromLocal8Bit(std::strerror(savedErrno));
        return false;
    }
    return true;
}
