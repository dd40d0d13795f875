#include "answers/meetanswers.h"
#include "answers/scheduleformat.h"
#include "answers/schedulenavigation.h"
#include "database/heatlookup.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"

namespace {

// The full schedule (SCM) lists session by session in the rounds' order; navigation (SRQ) goes
// by each heat's own scheduled time, which can put a heat of a later round first.
enum class ScheduleOrder
{
    Listing,
    Navigation
};

// The competition's heats, without events whose own type is a field event ('V', 'H').
QList<ScheduleRow> scheduleRows(MeetDatabase &db, int competitionId, int sessionId,
                                ScheduleOrder order)
{
    const QString sql =
        QStringLiteral("SELECT events.seqno, rounds.seqno, heats.seqno, events.name, "
                       "rounds.name, eventtypes.combinedeventsquantity, rounds.combinedeventtype "
                       "FROM events, rounds, heats, eventtypes WHERE eventtypes.id = events.type "
                       "AND events.id = rounds.event AND rounds.id = heats.round AND "
                       "eventtypes.fieldtype != 'V' AND eventtypes.fieldtype != 'H' AND "
                       "events.competition = ? ") +
        sessionClause(sessionId) +
        (order == ScheduleOrder::Listing
             ? QStringLiteral(" ORDER BY rounds.session ASC, rounds.timescheduled ASC, rounds.id "
                              "ASC, heats.seqno ASC")
             : QStringLiteral(" ORDER BY heats.timescheduled ASC, rounds.session ASC, "
                              "rounds.timescheduled ASC, rounds.id ASC, heats.seqno ASC"));
    QVariantList parameters{competitionId};
    if (sessionId != 0)
        parameters.append(sessionId);

    QList<ScheduleRow> rows;
    const SqlResult result = db.run(sql, parameters);
    rows.reserve(result.rows.size());
    for (const QVariantList &row : result.rows) {
        ScheduleRow heat;
        heat.numbers = {static_cast<quint32>(row.value(0).toInt()),
                        static_cast<quint32>(row.value(1).toInt()),
                        static_cast<quint32>(row.value(2).toInt())};
        heat.eventName = row.value(3).toString();
        heat.roundName = row.value(4).toString();
        heat.combinedEventsQuantity = row.value(5).toInt();
        heat.combinedEventType = row.value(6).toInt();
        rows.append(heat);
    }
    return rows;
}

} // namespace

QString MeetAnswers::scheduleAnswer()
{
    const int competitionId = context.currentCompetitionId();
    if (competitionId == 0)
        return QString();

    const QList<ScheduleRow> rows =
        scheduleRows(db, competitionId, context.currentSessionId(), ScheduleOrder::Listing);
    CombinedRoundCheck combinedRounds(db);
    QString answer;
    for (const ScheduleRow &row : rows) {
        if (!combinedRounds.isExcluded(row.combinedEventsQuantity, row.combinedEventType))
            answer += scheduleLine(row);
    }
    // A schedule with field disciplines in it is wrong, not just short: none at all instead.
    return combinedRounds.hasFailed() ? QString() : answer;
}

HeatNumbers MeetAnswers::firstScheduledHeat()
{
    return scheduledHeat(ScheduleStep::First, HeatNumbers());
}

HeatNumbers MeetAnswers::lastScheduledHeat()
{
    return scheduledHeat(ScheduleStep::Last, HeatNumbers());
}

HeatNumbers MeetAnswers::previousScheduledHeat(const HeatNumbers &current)
{
    return scheduledHeat(ScheduleStep::Previous, current);
}

HeatNumbers MeetAnswers::nextScheduledHeat(const HeatNumbers &current)
{
    return scheduledHeat(ScheduleStep::Next, current);
}

HeatNumbers MeetAnswers::scheduledHeat(ScheduleStep step, const HeatNumbers &current)
{
    const int competitionId = context.currentCompetitionId();
    if (competitionId == 0)
        return HeatNumbers();

    const QList<ScheduleRow> rows =
        scheduleRows(db, competitionId, context.currentSessionId(), ScheduleOrder::Navigation);
    CombinedRoundCheck combinedRounds(db);
    const HeatNumbers heat =
        ::scheduledHeat(rows, step, current, [&combinedRounds](const ScheduleRow &row) {
            return !combinedRounds.isExcluded(row.combinedEventsQuantity, row.combinedEventType);
        });
    return combinedRounds.hasFailed() ? HeatNumbers() : heat;
}

QString MeetAnswers::scheduleRequestAnswer(quint32 eventNumber, quint32 roundNumber,
                                           quint32 heatNumber, const QString &direction)
{
    const HeatNumbers requested{eventNumber, roundNumber, heatNumber};
    HeatNumbers heat;
    switch (scheduleRequestTarget(eventNumber, direction)) {
    case ScheduleRequestTarget::FirstHeat:
        heat = firstScheduledHeat();
        break;
    case ScheduleRequestTarget::LastHeat:
        heat = lastScheduledHeat();
        break;
    case ScheduleRequestTarget::PreviousHeat:
        heat = previousScheduledHeat(requested);
        break;
    case ScheduleRequestTarget::NextHeat:
        heat = nextScheduledHeat(requested);
        break;
    case ScheduleRequestTarget::RequestedHeat:
        heat = requested;
        break;
    case ScheduleRequestTarget::Nowhere:
        break;
    }
    if (heat.isNone())
        return QStringLiteral("NOK");
    // The start list is looked up by numbers within the competition, whatever the session.
    return startListAnswer(heat.eventNumber, heat.roundNumber, heat.heatNumber, 0,
                           StartListLayout::ForScheduleRequest);
}
