#include "database/meetcatalog.h"

#include "database/meetdatabase.h"

namespace {

std::optional<QList<IdName>> entriesOf(const SqlResult &result)
{
    if (!result.ok)
        return std::nullopt;
    QList<IdName> entries;
    for (const QVariantList &row : result.rows)
        entries.append({row.value(0).toInt(), row.value(1).toString()});
    return entries;
}

} // namespace

std::optional<QList<IdName>> loadCompetitions(MeetDatabase &db)
{
    return entriesOf(db.run(QStringLiteral("SELECT competitions.id, competitions.name FROM "
                                           "competitions ORDER BY competitions.startdate DESC")));
}

std::optional<QList<IdName>> loadSessions(MeetDatabase &db, int competitionId)
{
    return entriesOf(db.run(QStringLiteral("SELECT sessions.id, sessions.name FROM sessions WHERE "
                                           "sessions.competition = ? ORDER BY sessions.date ASC"),
                            {competitionId}));
}
