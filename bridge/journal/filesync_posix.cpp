/*
 * The POSIX sync calls: fsync on the given descriptor, and fsync on a read-only descriptor opened
 * for the folder itself.
 */
#include "journal/filesync.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

bool syncFileData(int descriptor, QString *error)
{
    if (::fsync(descriptor) == 0)
        return true;
    *error = systemError("fsync");
    return false;
}

bool syncFolderEntries(const QString &folder, QString *error)
{
    // O_DIRECTORY makes open fail when the path is not a folder.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        *error = systemError("open folder");
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        *error = systemError("fsync folder");
    ::close(fd);
    // The descriptor is closed whether or not fsync worked, and the result reflects fsync alone.
    return ok;
}
