#pragma once

#include <QString>

// Makes what was written durable, so that a power cut right after cannot take it: the system
// otherwise keeps written bytes in its cache for a while before they reach the disk.

// The file open with this C runtime descriptor (QFile::handle()): its bytes and its size. False,
// with the system's reason in *error, when the system could not do it.
bool syncFileData(int descriptor, QString *error);

// The folder's list of names, so that a file just created in it is still found after a power cut.
// Where the system keeps names durable by itself, this does nothing and succeeds.
bool syncFolderEntries(const QString &folder, QString *error);
