#include "lynx/filesync.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <io.h>

bool syncToDisk(QFile &file, QString *error)
{
    if (!file.flush()) {
        *error = file.errorString();
        return false;
    }
    // QFile opened by name keeps a C runtime descriptor; _commit flushes it to the disk.
    if (::_commit(file.handle()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool syncFolderToDisk(const QString &, QString *)
{
    return true;
}
