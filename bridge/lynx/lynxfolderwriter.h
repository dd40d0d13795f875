#pragma once

#include <QByteArray>
#include <QString>

// Writes the meet data files into the timing software's input folder. A file is replaced whole
// (written to a temporary file beside it, then renamed over it), so the timing software never
// reads half a file, and only when its bytes differ from what is there, so an unchanged file
// keeps its modification time and is not read again. The folder is never created: a missing
// folder is a share that is not there, not one to make. A folder that cannot be written is
// logged once, tried again on every call, and logged again when writing works.
class LynxFolderWriter
{
public:
    enum class Outcome
    {
        Written,
        Unchanged,
        Failed
    };

    explicit LynxFolderWriter(const QString &folder);

    QString folder() const { return targetFolder; }

    // fileName within the folder ("lynx.evt").
    Outcome write(const QString &fileName, const QByteArray &bytes);

    // Why the last write failed; empty after one that did not.
    QString problem() const { return lastProblem; }

    // Looks at the folder without writing (while there is nothing to write): whether it exists,
    // is a folder and may be written. Logged and kept in problem() as a failed write is; a
    // folder that looks well leaves the problem of an earlier failed write as it is.
    QString checkFolder();

private:
    QString failureOf(const QString &path, const QByteArray &bytes);
    void setProblem(const QString &problem);

    QString targetFolder;
    QString lastProblem;
};
