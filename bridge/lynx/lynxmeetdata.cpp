/*
 * Reads what the input files need for one competition and session: the schedule, one start list
 * per scheduled heat run as a batch, and the competition's people. Any failed query returns
 * nullopt, so partial meet data is never handed back.
 */
#include "lynx/lynxmeetdata.h"

#include "answers/scheduleformat.h"
#include "answers/startlistformat.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "database/meetstatements.h"

std::optional<LynxMeetData> readLynxMeetData(MeetDatabase &db, const MeetChoice &choice)
{
    const MeetDatabase::Request request(db);
    const std::optional<QList<ScheduleRow>> rows =
        loadScheduleRows(db, choice.competition, choice.session);
    if (!rows)
        return std::nullopt;

    QList<ScheduleRow> scheduled;
    QList<Statement> startLists;
    for (const ScheduleRow &row : *rows) {
        // Rows that isScheduled rejects get neither a heat nor a start-list query.
        if (!isScheduled(row))
            continue;
        scheduled.append(row);
        startLists.append({meetsql::kStartList,
                           {choice.competition, row.numbers.eventNumber, row.numbers.roundNumber,
                            row.numbers.heatNumber}});
    }
    // One result per statement, indexed below in step with scheduled.
    const QList<SqlResult> lists = db.runEach(startLists, MeetDatabase::Effect::Reads);

    LynxMeetData data;
    for (qsizetype i = 0; i < scheduled.size(); ++i) {
        const SqlResult &list = lists.at(i);
        if (!list.ok)
            return std::nullopt;
        LynxHeat heat;
        heat.numbers = scheduled.at(i).numbers;
        // The heading the start list gives the heat for a schedule request: the event's name and
        // the round's, as stored.
        const ResolvedHeat found = resolvedHeatFromRow(list.rows.value(0));
        heat.eventName = isRoundNamePresent(found.roundName)
                             ? found.eventName + QLatin1Char(' ') + found.roundName
                             : found.eventName;
        for (const QVariantList &row : list.rows) {
            // Rows that startListEntryOf does not take as an entry are skipped, and the heat is
            // kept with the rest.
            if (const std::optional<StartListEntry> entry = startListEntryOf(row))
                heat.competitors.append(
                    {entry->bib, entry->lane, entry->lastName, entry->firstName, entry->team});
        }
        data.heats.append(heat);
    }

    const SqlResult people = db.run(meetsql::kPeople, {choice.competition});
    if (!people.ok)
        return std::nullopt;
    for (const QVariantList &row : people.rows)
        data.people.append({row.value(0).toString(), row.value(1).toString(),
                            row.value(2).toString(), row.value(3).toString()});
    return data;
}
