#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Counts what a log gained since a mark: the statements the PostgreSQL server received (from its
// own log, with log_statement = 'all'; it logs each statement as it arrives, before running it),
// or the round trips bench's delayproxy saw (one line "trip" each time the client sends after
// it has received something). Once a request's reply has come back, all of it is in the log.
class StatementLog
{
public:
    // The server's log: "statement: ..." for a simple query, "execute NAME: ..." for a
    // prepared or pipelined one.
    static StatementLog statements(const QString &path);
    // delayproxy's trip log.
    static StatementLog trips(const QString &path);

    bool isAvailable() const;
    // Remembers how far the log goes now.
    void mark();
    // Entries logged since the last mark; -1 when the log cannot be read.
    int countSinceMark() const;

private:
    StatementLog(const QString &path, QList<QByteArray> markers)
        : path(path), markers(std::move(markers))
    {
    }

    QString path;
    QList<QByteArray> markers;
    qint64 markedSize = 0;
};
