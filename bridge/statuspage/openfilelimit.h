#pragma once

#include <QString>

// Raises the process's soft limit of open files to its hard limit (systemd's LimitNOFILE for the
// service), where the system allows it: the journal, the results folder's ledger and the line
// must always find a descriptor, whatever clients the status page and the line have. The status
// page takes few of them in any case (its connection limits); this is the margin around them.
// Returns what was done, for the log; empty when nothing needed doing (or on Windows, whose
// sockets and files are not counted against such a limit).
QString raiseOpenFileLimit();
