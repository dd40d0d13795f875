/*
 * Reads competitions and sessions as (id, name) lists by running fixed statements; a failed
 * statement gives no value rather than an empty list.
 */
#include "database/meetcatalog.h"

#include "database/meetdatabase.h"
#include "database/meetstatements.h"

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
    return entriesOf(db.run(meetsql::kCompetitions));
}

std::optional<QList<IdName>> loadSessions(MeetDatabase &db, int competitionId)
{
    return entriesOf(db.run(meetsql::kSessions, {competitionId}));
}
