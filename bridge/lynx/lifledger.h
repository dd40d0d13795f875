#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// The result files already stored, kept in a small text file so that a restart of the bridge
// does not store them again, while a file whose contents changed (the picture was read again)
// counts as new. One line per stored file, UTF-8, readable in a text editor:
//
//   100m Women Heat 2.lif 1234 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
//
// the file's name, its size in bytes and the SHA-256 of its contents in hex, separated by blanks
// (the name may hold blanks; "%" and control characters in it are written %HH). The file is only
// ever appended to, one line at a time, so a bridge killed while writing loses at most the line
// it was writing; a line that cannot be read is passed over.
class LifLedger
{
public:
    // Reads the lines of the ledger file at path, which record() then appends to. A file that
    // does not exist yet is an empty ledger. False, with the reason logged, when the file exists
    // but cannot be read.
    bool load(const QString &path);
    QString path() const { return filePath; }

    bool contains(const QString &name, qint64 size, const QByteArray &sha256) const;

    // Appends the line, creating the file and its folder when needed. The entry counts for
    // contains() even when the file cannot be written (false, reason logged), so that a file is
    // not stored twice while the bridge runs.
    bool record(const QString &name, qint64 size, const QByteArray &sha256);

    // The raw 32 bytes that contains() and record() take.
    static QByteArray sha256(const QByteArray &contents);

private:
    QString filePath;
    QSet<QString> lines;
};
