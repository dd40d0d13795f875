/*
 * Turns event, round and heat numbers into database ids and names with one statement, and decides
 * which rounds of combined events count as field events to leave out.
 */
#include "database/heatlookup.h"

#include "database/meetdatabase.h"
#include "database/meetstatements.h"

ResolvedHeat resolvedHeatFromRow(const QVariantList &row)
{
    ResolvedHeat heat;
    heat.eventId = row.value(0).toInt();
    heat.eventName = row.value(1).toString();
    heat.roundId = row.value(2).toInt();
    heat.roundName = row.value(3).toString();
    heat.heatId = row.value(4).toInt();
    return heat;
}

ResolvedHeat resolveHeat(MeetDatabase &db, int competitionId, const HeatNumbers &numbers,
                         bool *linkFailed, SqlResult *failure)
{
    const SqlResult found = db.run(meetsql::kHeat, {competitionId, numbers.eventNumber,
                                                    numbers.roundNumber, numbers.heatNumber});
    if (linkFailed)
        *linkFailed = found.linkFailed;
    if (failure && found.linkFailed)
        *failure = found;
    // With no rows, value(0) gives an empty list and every id reads as 0, so isResolved() is
    // false.
    return resolvedHeatFromRow(found.rows.value(0));
}

bool isExcludedFieldType(const QString &fieldType)
{
    // Only the first letter counts: "V1" and "H" are excluded, while an empty type is not.
    return fieldType.startsWith(QLatin1Char('V')) || fieldType.startsWith(QLatin1Char('H'));
}

bool isCombinedDisciplineRound(int combinedEventsQuantity, int combinedEventType)
{
    // A quantity of 1 is a single event even when a type is set, so it is never treated as a
    // discipline round.
    return combinedEventsQuantity > 1 && combinedEventType != 0;
}

bool isExcludedCombinedRound(int combinedEventsQuantity, int combinedEventType,
                             const QString &disciplineFieldType)
{
    // A discipline that is not found reads as the empty field type: not excluded.
    return isCombinedDisciplineRound(combinedEventsQuantity, combinedEventType) &&
           isExcludedFieldType(disciplineFieldType);
}
