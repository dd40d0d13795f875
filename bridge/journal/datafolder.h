#pragma once

#include <QString>
#include <QStringList>

// Where the bridge keeps its own data: the results journal and the results folder's ledger.
//
// The local, non-roaming application data folder (QStandardPaths::AppLocalDataLocation: on
// Windows %LOCALAPPDATA%\Kavelin\hytekbridge, elsewhere the same as the data folder): a roaming
// profile is copied to the server at log-off, and two timing computers sharing a login would
// overwrite each other's journal. The home folder when the system names no such folder. The
// settings stay in the roaming folder (%APPDATA%), which is what roaming is for.
QString bridgeDataFolder();

inline constexpr char kJournalFileName[] = "results-journal.txt";
inline constexpr char kLedgerFileName[] = "lif-ledger.txt";

// Moves the named files from one folder to another. A file missing at `to` is moved; one that is
// there already gets the old file's contents appended (nothing that waited in the old file is
// lost) and the old file goes. A file that cannot be moved stays where it is. Returns what was
// done, one line per file, for the log; the problems start with "cannot".
QStringList moveDataFiles(const QString &from, const QString &to, const QStringList &names);

// On the first start after an upgrade: the journal and the ledger that earlier versions kept in
// the roaming folder (QStandardPaths::AppDataLocation) are moved to bridgeDataFolder(), and the
// moves logged. Where the two folders are one, nothing is done.
void moveDataFromRoamingFolder();
