#pragma once

#include <QString>

class QFile;

// Asks the system to put what was written to the open file on the disk before returning, so that
// a power cut after the call cannot lose it. One file per platform: fsync() where there is one,
// _commit on Windows. False, with the reason in error, when the system could not.
bool syncToDisk(QFile &file, QString *error);

// The same for a folder's own entries, so that a file just created in it is found after a power
// cut. Windows keeps its folders' entries in the file system's own journal: nothing to do there.
bool syncFolderToDisk(const QString &folder, QString *error);
