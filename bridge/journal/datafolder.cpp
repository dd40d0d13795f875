/*
 * Finds the bridge's data folder and moves named files between folders. moveDataFiles renames a
 * file when the target folder lacks it. Otherwise joinInto appends the old bytes to the existing
 * file as one record through appendRecord, and the source is removed only after that succeeds.
 * Each file yields one log line, and moveDataFromRoamingFolder logs lines starting with "cannot"
 * as warnings.
 */
#include "journal/datafolder.h"

#include "journal/journallog.h"
#include "journal/recordappend.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// appendRecord takes a native path: wide text with backslashes on Windows, bytes in the
// file-system encoding elsewhere.
RecordFilePath nativePath(const QString &file)
{
#ifdef _WIN32
    return QDir::toNativeSeparators(file).toStdWString();
#else
    return QFile::encodeName(file).toStdString();
#endif
}

// Appends the old file's bytes to the new one as one record, each line kept whole.
QString joinInto(const QString &source, const QString &target)
{
    QFile old(source);
    if (!old.open(QIODevice::ReadOnly))
        return old.errorString();
    QByteArray bytes = old.readAll();
    old.close();
    // An empty old file adds nothing and counts as success, so the caller removes it.
    if (bytes.isEmpty())
        return QString();
    // A final newline keeps the last old line apart from whatever is appended later.
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    QFile current(target);
    // Reads the target's last byte; when it is no newline, one is put before the old bytes. E.g. a
    // target ending "abc" and an old file "def" give "abc\ndef\n".
    if (current.open(QIODevice::ReadOnly) && current.size() > 0) {
        current.seek(current.size() - 1);
        if (current.read(1) != "\n")
            bytes.prepend('\n');
    }
    current.close();
    const RecordAppend appended =
        appendRecord(nativePath(target), bytes.constData(), std::size_t(bytes.size()));
    // On failure the text is appendRecord's error, and the caller leaves the source in place.
    return appended.written ? QString() : QString::fromUtf8(appended.error);
}

} // namespace

QString bridgeDataFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

QStringList moveDataFiles(const QString &from, const QString &to, const QStringList &names)
{
    QStringList done;
    // Both paths name one folder, so a file would only be appended to itself.
    if (QDir(from).absolutePath() == QDir(to).absolutePath())
        return done;
    for (const QString &name : names) {
        const QString source = QDir(from).filePath(name);
        const QString target = QDir(to).filePath(name);
        if (!QFile::exists(source))
            continue;
        // The target folder is created only once a source file exists, so nothing is created when
        // there is nothing to move.
        if (!QDir().mkpath(to)) {
            done << QStringLiteral("cannot move %1: cannot create the folder %2")
                        .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(to));
            continue;
        }
        if (!QFile::exists(target)) {
            QFile file(source);
            if (file.rename(target))
                done << QStringLiteral("moved %1 to %2")
                            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(to));
            else
                done << QStringLiteral("cannot move %1 to %2: %3")
                            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(to),
                                 file.errorString());
            continue;
        }
        const QString problem = joinInto(source, target);
        if (!problem.isEmpty()) {
            done << QStringLiteral("cannot add %1 to %2: %3")
                        .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                             problem);
            continue;
        }
        QFile::remove(source);
        done << QStringLiteral("added %1 to %2")
                    .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target));
    }
    return done;
}

void moveDataFromRoamingFolder()
{
    // Empty when the system names no such folder; there is then nothing to move.
    const QString roaming = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (roaming.isEmpty())
        return;
    const QStringList done =
        moveDataFiles(roaming, bridgeDataFolder(),
                      {QLatin1String(kJournalFileName), QLatin1String(kLedgerFileName)});
    for (const QString &line : done) {
        if (line.startsWith(QLatin1String("cannot")))
            qCWarning(lcJournal).noquote() << line;
        else
            qCInfo(lcJournal).noquote() << line;
    }
}
