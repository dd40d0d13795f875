/*
 * Counts the entries a log file has gained since mark(): mark() stores the file's current size,
 * and countSinceMark() reads from that offset onward and sums the occurrences of every marker.
 */
#include "statementlog.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

StatementLog StatementLog::statements(const QString &path)
{
    // The prefix of a line (time, process id) varies; the message after the level does not.
    return StatementLog(
        path, {QByteArrayLiteral("LOG:  statement: "), QByteArrayLiteral("LOG:  execute ")});
}

StatementLog StatementLog::trips(const QString &path)
{
    return StatementLog(path, {QByteArrayLiteral("trip\n")});
}

bool StatementLog::isAvailable() const
{
    return !path.isEmpty() && QFileInfo(path).isReadable();
}

void StatementLog::mark()
{
    // Before any mark, markedSize stays 0, so the count covers the whole file.
    markedSize = QFileInfo(path).size();
}

int StatementLog::countSinceMark() const
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(markedSize))
        return -1;
    const QByteArray text = log.readAll();
    qsizetype count = 0;
    // Occurrences of each marker are added up, so text matching two markers counts twice.
    for (const QByteArray &marker : markers)
        count += text.count(marker);
    return int(count);
}
