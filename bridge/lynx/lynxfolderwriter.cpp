/*
 * Writes one file at a time into the input folder. write() compares the file on disk with the new
 * bytes, and only when they differ calls failureOf, which checks the folder and replaces the file
 * through QSaveFile. Every outcome passes through setProblem, which logs a new failure as a
 * warning, a repeated one at debug level and a recovery as info.
 */
#include "lynx/lynxfolderwriter.h"

#include "lynx/lynxlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

LynxFolderWriter::LynxFolderWriter(const QString &folder) : targetFolder(folder) {}

LynxFolderWriter::Outcome LynxFolderWriter::write(const QString &fileName, const QByteArray &bytes)
{
    const QString path = QDir(targetFolder).filePath(fileName);

    QFile current(path);
    // A file that cannot be opened, or has a different size, goes on to be written; the size test
    // avoids reading a file that cannot match. An unchanged file also clears an earlier problem.
    if (current.open(QIODevice::ReadOnly) && current.size() == bytes.size() &&
        current.readAll() == bytes) {
        setProblem(QString());
        return Outcome::Unchanged;
    }
    // Closed before the replacement, so no handle to the old file stays open while it is renamed
    // over.
    current.close();

    const QString failure = failureOf(path, bytes);
    setProblem(failure);
    if (!failure.isEmpty())
        return Outcome::Failed;
    qCDebug(lcLynx).noquote() << QStringLiteral("wrote %1 (%2 bytes)").arg(path).arg(bytes.size());
    return Outcome::Written;
}

QString LynxFolderWriter::checkFolder()
{
    const QFileInfo folderInfo(targetFolder);
    QString failure;
    if (!folderInfo.exists())
        failure = QStringLiteral("the folder does not exist");
    else if (!folderInfo.isDir())
        failure = QStringLiteral("it is no folder");
    else if (!folderInfo.isWritable())
        failure = QStringLiteral("the folder cannot be written");
    // Only a failure is stored, so a folder that looks fine keeps the problem of an earlier failed
    // write.
    if (!failure.isEmpty())
        setProblem(failure);
    return lastProblem;
}

QString LynxFolderWriter::failureOf(const QString &path, const QByteArray &bytes)
{
    const QFileInfo folderInfo(targetFolder);
    if (!folderInfo.exists())
        return QStringLiteral("the folder does not exist");
    if (!folderInfo.isDir())
        return QStringLiteral("it is no folder");

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString failure = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        // cancelWriting drops the temporary file, so the old file stays as it was.
        file.cancelWriting();
        return failure;
    }
    // Until commit renames the temporary file over the target, readers still see the old file
    // whole.
    if (!file.commit())
        return QStringLiteral("cannot replace %1: %2").arg(path, file.errorString());
    return QString();
}

void LynxFolderWriter::setProblem(const QString &problem)
{
    const bool wasFailing = !lastProblem.isEmpty();
    lastProblem = problem;
    // The level depends on the change: a first failure warns, a repeated one logs at debug level,
    // and a recovery is told once.
    if (problem.isEmpty()) {
        if (wasFailing)
            qCInfo(lcLynx).noquote() << "input folder" << targetFolder << "can be written again";
    } else if (!wasFailing) {
        qCWarning(lcLynx).noquote() << "input folder" << targetFolder << ":" << problem
                                    << "; trying again on the next write";
    } else {
        qCDebug(lcLynx).noquote() << "input folder" << targetFolder << ":" << problem;
    }
}
