#include "statementlog.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

bool StatementLog::isAvailable() const
{
    return !path.isEmpty() && QFileInfo(path).isReadable();
}

void StatementLog::mark()
{
    markedSize = QFileInfo(path).size();
}

int StatementLog::countSinceMark() const
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(markedSize))
        return -1;
    const QByteArray text = log.readAll();
    // The prefix of a line (time, process id) varies; the message after the level does not.
    return int(text.count("LOG:  statement: ") + text.count("LOG:  execute "));
}
