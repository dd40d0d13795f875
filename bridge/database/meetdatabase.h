#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class DatabaseSettings;

struct SqlResult
{
    bool ok = false;
    QList<QVariantList> rows;
    QString error;

    // The first row's column, or a null value when there is no such row or column: a lookup that
    // finds nothing reads as 0 or the empty text.
    QVariant value(int column) const
    {
        return rows.isEmpty() || column >= rows.first().size() ? QVariant()
                                                               : rows.first().at(column);
    }
};

// Runs the bridge's statements on the meet database. Values always travel as bound parameters
// ("?" in the statement text), never spliced into it. Every statement is preceded by
// ensureOpen, and a failure reads as a result without rows to the caller, but is logged.
class MeetDatabase
{
public:
    explicit MeetDatabase(DatabaseSettings &settings);

    SqlResult run(const QString &sql, const QVariantList &parameters = {});

    // How many statements were sent, for benchmarks and tests that count round trips.
    quint64 statementCount() const { return statements; }

    // Whether the last statement reached the server, and if not, why not in the server's or the
    // network's words. A statement the server rejected still counts as a working link.
    bool isLinkUp() const { return linkUp; }
    QString linkError() const { return linkDownReason; }

private:
    DatabaseSettings &settings;
    quint64 statements = 0;
    bool linkUp = false;
    QString linkDownReason;
};
