#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

struct SqlResult
{
    bool ok = false;
    // The meet database could not be reached, or did not answer in time: the statement may not
    // have run. Otherwise a failure is the server refusing the statement.
    bool linkFailed = false;
    // Of those, the ones the request's time limit cut, not the link (linkFailed is set too):
    // notSent when the time was up before the statement was sent (it did not run); otherwise the
    // answer did not come in time on a connection that still stands, and the statement may
    // have run, or may still.
    bool timedOut = false;
    bool notSent = false;
    QList<QVariantList> rows;
    QString error;
    // The server's SQLSTATE for a statement it refused ("40001"); empty otherwise.
    QByteArray sqlState;

    // The first row's column, or a null value when there is no such row or column: a lookup that
    // finds nothing reads as 0 or the empty text.
    QVariant value(int column) const
    {
        return rows.isEmpty() || column >= rows.first().size() ? QVariant()
                                                               : rows.first().at(column);
    }
};

// One statement with its values: "$1", "$2", ... in the text, the values bound to them. Values
// always travel as bound parameters, never spliced into the text.
struct Statement
{
    QByteArray sql;
    QVariantList parameters;
};
