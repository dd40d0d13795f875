#include "database/heatlookup.h"

#include "database/meetdatabase.h"

ResolvedHeat resolveHeat(MeetDatabase &db, int competitionId, const HeatNumbers &numbers)
{
    ResolvedHeat heat;
    const SqlResult event = db.run(QStringLiteral("SELECT events.id, events.name FROM events WHERE "
                                                  "events.competition = ? AND events.seqno = ?"),
                                   {competitionId, numbers.eventNumber});
    heat.eventId = event.value(0).toInt();
    heat.eventName = event.value(1).toString();

    const SqlResult round = db.run(QStringLiteral("SELECT rounds.id, rounds.name FROM rounds WHERE "
                                                  "rounds.event = ? AND rounds.seqno = ?"),
                                   {heat.eventId, numbers.roundNumber});
    heat.roundId = round.value(0).toInt();
    heat.roundName = round.value(1).toString();

    const SqlResult heatRow = db.run(
        QStringLiteral("SELECT heats.id FROM heats WHERE heats.round = ? AND heats.seqno = ?"),
        {heat.roundId, numbers.heatNumber});
    heat.heatId = heatRow.value(0).toInt();
    return heat;
}

int findHeatIdAnyCompetition(MeetDatabase &db, const HeatNumbers &numbers)
{
    return db
        .run(QStringLiteral("SELECT heats.id FROM heats, rounds, events WHERE heats.round = "
                            "rounds.id AND rounds.event = events.id AND events.seqno = ? AND "
                            "rounds.seqno = ? AND heats.seqno = ?"),
             {numbers.eventNumber, numbers.roundNumber, numbers.heatNumber})
        .value(0)
        .toInt();
}

QString sessionClause(int sessionId)
{
    return sessionId != 0 ? QStringLiteral(" AND rounds.session = ? ") : QString();
}

bool isExcludedFieldType(const QString &fieldType)
{
    return fieldType.startsWith(QLatin1Char('V')) || fieldType.startsWith(QLatin1Char('H'));
}

bool isCombinedDisciplineRound(int combinedEventsQuantity, int combinedEventType)
{
    return combinedEventsQuantity > 1 && combinedEventType != 0;
}

bool isExcludedCombinedRound(MeetDatabase &db, int combinedEventsQuantity, int combinedEventType)
{
    return CombinedRoundCheck(db).isExcluded(combinedEventsQuantity, combinedEventType);
}

bool CombinedRoundCheck::isExcluded(int combinedEventsQuantity, int combinedEventType)
{
    if (!isCombinedDisciplineRound(combinedEventsQuantity, combinedEventType))
        return false;
    const auto known = excludedByType.constFind(combinedEventType);
    if (known != excludedByType.constEnd())
        return *known;
    // A type that is not found reads as the empty field type: not excluded.
    const SqlResult type = db.run(QStringLiteral("SELECT fieldtype FROM eventtypes WHERE id = ?"),
                                  {combinedEventType});
    if (!type.ok) {
        failed = true;
        return false;
    }
    const bool excluded = isExcludedFieldType(type.value(0).toString());
    excludedByType.insert(combinedEventType, excluded);
    return excluded;
}
