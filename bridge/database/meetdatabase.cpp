#include "database/meetdatabase.h"

#include "database/databaselog.h"
#include "database/databasesettings.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

MeetDatabase::MeetDatabase(DatabaseSettings &settings) : settings(settings) {}

SqlResult MeetDatabase::run(const QString &sql, const QVariantList &parameters)
{
    SqlResult result;
    ++statements;
    settings.ensureOpen();
    if (!settings.isOpen()) {
        linkUp = false;
        linkDownReason = settings.database().lastError().text();
        if (linkDownReason.trimmed().isEmpty())
            linkDownReason = QStringLiteral("no connection to the meet database");
        result.error = linkDownReason;
        return result;
    }
    linkUp = true;
    linkDownReason.clear();

    QSqlQuery *query = settings.prepared(sql);
    if (query) {
        for (int i = 0; i < parameters.size(); ++i)
            query->bindValue(i, parameters.at(i));
        result.ok = query->exec();
    }

    if (result.ok) {
        const int columns = query->record().count();
        while (query->next()) {
            QVariantList row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c)
                row.append(query->value(c));
            result.rows.append(row);
        }
        query->finish();
        return result;
    }

    result.error = query ? query->lastError().text() : QStringLiteral("statement not prepared");
    qCWarning(lcDatabase).noquote() << "statement failed:" << sql << ":" << result.error;

    // The driver keeps reporting a dropped link as open; find out, so that the next statement
    // reconnects instead of failing the same way.
    QSqlQuery probe(settings.database());
    if (!probe.exec(QStringLiteral("SELECT 1"))) {
        qCWarning(lcDatabase) << "lost the link to the meet database; reconnecting on next use";
        probe = QSqlQuery();
        settings.dropConnection();
        linkUp = false;
        linkDownReason = result.error;
    }
    return result;
}
