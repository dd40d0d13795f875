/*
 * Answers the full-schedule question and the schedule-request (SRQ) question from the meet
 * database, within the competition and session the operator chose. A competition id of 0 means
 * none is chosen; the schedule is then empty and a stepping request gets "NOK". scheduleAnswer
 * loads the heats through loadScheduleRows and scheduleRowOf, keeps those isScheduled accepts and
 * joins their scheduleLine texts. scheduleRequestAnswer sorts the request with
 * scheduleRequestTarget. A named heat goes to startListAnswer; a step runs one statement whose
 * rows carry the landed heat's numbers ahead of the start-list columns, and those rows go to
 * startListText.
 */
#include "answers/meetanswers.h"
#include "answers/scheduleformat.h"
#include "answers/schedulenavigation.h"
#include "answers/startlistformat.h"
#include "database/heatlookup.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "database/meetstatements.h"

#include <optional>

// Columns are read by position: 0 to 2 are the heat's numbers, 3 and 4 the names, 5 to 7 the
// combined-event fields. QList::value gives an empty QVariant past the row's end, so a short row
// yields 0 and empty strings rather than failing. A negative number wraps when cast to quint32.
ScheduleRow scheduleRowOf(const QVariantList &row)
{
    ScheduleRow heat;
    heat.numbers = {static_cast<quint32>(row.value(0).toInt()),
                    static_cast<quint32>(row.value(1).toInt()),
                    static_cast<quint32>(row.value(2).toInt())};
    heat.eventName = row.value(3).toString();
    heat.roundName = row.value(4).toString();
    heat.combinedEventsQuantity = row.value(5).toInt();
    heat.combinedEventType = row.value(6).toInt();
    heat.disciplineFieldType = row.value(7).toString();
    return heat;
}

// A failed statement gives no value, while a statement that succeeds with no heats gives an empty
// list. Callers can tell the two apart, but scheduleAnswer treats both the same.
std::optional<QList<ScheduleRow>> loadScheduleRows(MeetDatabase &db, int competitionId,
                                                   int sessionId)
{
    const SqlResult result = db.run(meetsql::kScheduleListing, {competitionId, sessionId});
    if (!result.ok)
        return std::nullopt;
    QList<ScheduleRow> rows;
    rows.reserve(result.rows.size());
    for (const QVariantList &row : result.rows)
        rows.append(scheduleRowOf(row));
    return rows;
}

bool isScheduled(const ScheduleRow &row)
{
    return !isExcludedCombinedRound(row.combinedEventsQuantity, row.combinedEventType,
                                    row.disciplineFieldType);
}

// The answer is empty, not "NOK", when no competition is chosen, when loading fails or when no
// heat is scheduled. Each kept heat adds one line ending in CR LF.
QString MeetAnswers::scheduleAnswer()
{
    const int competitionId = choice.competition;
    if (competitionId == 0)
        return QString();

    const std::optional<QList<ScheduleRow>> rows =
        loadScheduleRows(db, competitionId, choice.session);
    QString answer;
    for (const ScheduleRow &row : rows.value_or(QList<ScheduleRow>())) {
        if (isScheduled(row))
            answer += scheduleLine(row);
    }
    return answer;
}

QString MeetAnswers::scheduleRequestAnswer(quint32 eventNumber, quint32 roundNumber,
                                           quint32 heatNumber, const QString &direction)
{
    const QString notFound = QStringLiteral("NOK");
    // Every enumerator is handled below: two cases return, and the four steps assign. This
    // starting value only keeps step defined for the compiler.
    meetsql::ScheduleStepCode step = meetsql::kFirstHeat;
    switch (scheduleRequestTarget(eventNumber, direction)) {
    case ScheduleRequestTarget::FirstHeat:
        step = meetsql::kFirstHeat;
        break;
    case ScheduleRequestTarget::LastHeat:
        step = meetsql::kLastHeat;
        break;
    case ScheduleRequestTarget::PreviousHeat:
        step = meetsql::kPreviousHeat;
        break;
    case ScheduleRequestTarget::NextHeat:
        step = meetsql::kNextHeat;
        break;
    case ScheduleRequestTarget::RequestedHeat:
        // The start list is looked up by numbers within the competition, whatever the session.
        return startListAnswer(eventNumber, roundNumber, heatNumber, 0,
                               StartListLayout::ForScheduleRequest);
    case ScheduleRequestTarget::Nowhere:
        return notFound;
    }
    // The competition is checked only after the switch. A requested heat relies on
    // startListAnswer's own check, and Nowhere answers "NOK" without any check.
    const int competitionId = choice.competition;
    if (competitionId == 0)
        return notFound;

    // The step and the start list of the heat it lands on in one round trip: the schedule is
    // walked by the server. The first and last heat ignore the request's round and heat.
    const HeatNumbers from =
        eventNumber == 0 ? HeatNumbers() : HeatNumbers{eventNumber, roundNumber, heatNumber};
    // The parameters are bound in order: competition, session, the step code as its integer, then
    // the heat to step from. For the first or last heat the default HeatNumbers is bound instead
    // of the request's numbers.
    const SqlResult rows =
        db.run(meetsql::kScheduleStep, {competitionId, choice.session, int(step), from.eventNumber,
                                        from.roundNumber, from.heatNumber});
    // A failed statement and an empty result both answer "NOK".
    if (!rows.ok || rows.rows.isEmpty())
        return notFound;
    // A heat numbered 0 names no heat, and one with a negative number cannot be named on the
    // line at all.
    const QVariantList &first = rows.rows.first();
    // The numbers are read as 64-bit values so that a negative one is seen before the narrowing
    // below. A round of -1 cast straight to quint32 would read 4294967295.
    const qint64 event = first.value(0).toLongLong();
    const qint64 round = first.value(1).toLongLong();
    const qint64 heat = first.value(2).toLongLong();
    if (event <= 0 || round < 0 || heat < 0)
        return notFound;
    QList<QVariantList> startList;
    startList.reserve(rows.rows.size());
    // mid(3) drops the three step columns, so each row lines up with the start-list columns that
    // startListText and startListEntryOf read by position.
    for (const QVariantList &row : rows.rows)
        startList.append(row.mid(3));
    // The heading carries the heat the step landed on, not the request's numbers, and no extra
    // number.
    return startListText(StartListLayout::ForScheduleRequest,
                         {quint32(event), quint32(round), quint32(heat)}, 0, startList);
}
