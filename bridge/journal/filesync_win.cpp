#include "journal/filesync.h"

#include <io.h>

#include <cerrno>
#include <cstring>

bool syncFileData(int descriptor, QString *error)
{
    // _commit asks the system to write the file's buffers to the disk (FlushFileBuffers).
    if (::_commit(descriptor) == 0)
        return true;
    *error = QStringLiteral("_commit: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool syncFolderEntries(const QString &, QString *)
{
    // NTFS journals its folder entries itself; a folder cannot be opened for flushing anyway.
    return true;
}
