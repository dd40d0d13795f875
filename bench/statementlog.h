#pragma once

#include <QString>

// Counts the statements that the PostgreSQL server received, from its own log, with the server
// set to log_statement = 'all'. The server logs each statement when it arrives, before running
// it, so once a reply has come back every statement of that request is in the log.
//
// The bridge's driver (QPSQL) sends every statement with the simple query protocol, one query
// message and one wait for its result each: PREPARE on a statement's first use on a connection,
// then EXECUTE. A logged statement is therefore one round trip to the server. Statements sent with
// the extended protocol are logged as "execute NAME: ..." and are counted too.
class StatementLog
{
public:
    explicit StatementLog(const QString &path) : path(path) {}

    bool isAvailable() const;
    // Remembers how far the log goes now.
    void mark();
    // Statements logged since the last mark.
    int countSinceMark() const;

private:
    QString path;
    qint64 markedSize = 0;
};
