#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

// The result files already stored, kept in a small text file so that a restart of the bridge
// does not store them again, while a file whose contents changed (the picture was read again)
// counts as new. One line per stored file, UTF-8, readable in a text editor:
//
//   100m Women Heat 2.lif 1234 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
//
// the file's name, its size in bytes and the SHA-256 of its contents in hex, separated by blanks
// (the name may hold blanks; "%" and control characters in it are written %HH). The file is only
// ever appended to, and each line is on the disk (synced, not only handed to the system) before
// record() returns, so a file whose line was recorded is never stored again after a power cut; a
// bridge killed while writing loses at most the line it was writing, which is passed over.
class LifLedger
{
public:
    // Reads the lines of the ledger file at path, which record() then appends to. A file that
    // does not exist yet is an empty ledger. False, with the reason logged and in problem(), when
    // the file exists but cannot be read: whoever stores files must then wait, since every file
    // would count as new.
    bool load(const QString &path);
    QString path() const { return filePath; }

    bool contains(const QString &name, qint64 size, const QByteArray &sha256) const;

    // Appends the line and syncs it to the disk, creating the file and its folder when needed.
    // The entry counts for contains() even when the file cannot be written (false, reason logged
    // and in problem()), so that a file is not stored twice while the bridge runs; the line is
    // kept and written by the next record() or writePending().
    bool record(const QString &name, qint64 size, const QByteArray &sha256);

    // Writes the lines that could not be written yet; true when none is left.
    bool writePending();
    bool hasPending() const { return !pending.isEmpty(); }

    // Why the ledger cannot be read or written; empty when the last load and write worked.
    QString problem() const { return lastProblem; }

    // The raw 32 bytes that contains() and record() take.
    static QByteArray sha256(const QByteArray &contents);

private:
    // recorded: the file whose line is new, for the log; empty when retrying.
    bool writeLines(const QString &recorded);

    QString filePath;
    QSet<QString> lines;
    QStringList pending; // recorded, not yet on the disk
    QString lastProblem;
};
