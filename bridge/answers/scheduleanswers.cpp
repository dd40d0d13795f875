#include "answers/meetanswers.h"
#include "answers/scheduleformat.h"
#include "answers/schedulenavigation.h"
#include "database/heatlookup.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "database/meetstatements.h"

#include <optional>

std::optional<QList<ScheduleRow>> loadScheduleRows(MeetDatabase &db, int competitionId,
                                                   int sessionId, ScheduleOrder order)
{
    const SqlResult result = db.run(order == ScheduleOrder::Listing ? meetsql::kScheduleListing
                                                                    : meetsql::kScheduleNavigation,
                                    {competitionId, sessionId});
    if (!result.ok)
        return std::nullopt;
    QList<ScheduleRow> rows;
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
        heat.disciplineFieldType = row.value(7).toString();
        rows.append(heat);
    }
    return rows;
}

bool isScheduled(const ScheduleRow &row)
{
    return !isExcludedCombinedRound(row.combinedEventsQuantity, row.combinedEventType,
                                    row.disciplineFieldType);
}

QString MeetAnswers::scheduleAnswer()
{
    const int competitionId = choice.competition;
    if (competitionId == 0)
        return QString();

    const std::optional<QList<ScheduleRow>> rows =
        loadScheduleRows(db, competitionId, choice.session, ScheduleOrder::Listing);
    QString answer;
    for (const ScheduleRow &row : rows.value_or(QList<ScheduleRow>())) {
        if (isScheduled(row))
            answer += scheduleLine(row);
    }
    return answer;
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
    const int competitionId = choice.competition;
    if (competitionId == 0)
        return HeatNumbers();

    const std::optional<QList<ScheduleRow>> rows =
        loadScheduleRows(db, competitionId, choice.session, ScheduleOrder::Navigation);
    if (!rows)
        return HeatNumbers();
    return ::scheduledHeat(*rows, step, current, &isScheduled);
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
