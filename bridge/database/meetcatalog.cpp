#include "meetcatalog.h"

#include "meetdatabase.h"

namespace {

QList<IdName> entriesOf(const SqlResult &result)
{
    QList<IdName> entries;
    for (const QVariantList &row : result.rows)
        entries.append({row.value(0).toInt(), row.value(1).toString()});
    return entries;
}

} // namespace

QList<IdName> loadCompetitions(MeetDatabase &db)
{
    return entriesOf(db.run(QStringLiteral("SELECT competitions.id, competitions.name FROM "
                                           "competitions ORDER BY competitions.startdate DESC")));
}

QList<IdName> loadSessions(MeetDatabase &db, int competitionId)
{
    return entriesOf(db.run(QStringLiteral("SELECT sessions.id, sessions.name FROM sessions WHERE "
                                           "sessions.competition = ? ORDER BY sessions.date ASC"),
                            {competitionId}));
}
