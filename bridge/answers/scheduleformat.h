#pragma once

#include "database/heatlookup.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

class MeetDatabase;

// One heat as the schedule statements deliver it.
struct ScheduleRow
{
    HeatNumbers numbers;
    QString eventName;
    QString roundName;
    int combinedEventsQuantity = 1; // more than 1 for a combined event
    int combinedEventType = 0;      // the discipline of a combined event's round; 0 when none
    QString disciplineFieldType;    // that discipline's field type; empty when none
};

// The heat's line of the full schedule: event, round and heat number, the combined-event marker
// (the event number for a combined event, else 0) and the heat's title, ended by CR LF. The
// names lose their hyphens there; a round named "*" (or "-") gives no round in the title.
QString scheduleLine(const ScheduleRow &row);

// A row of the schedule statement (database/meetstatements.h, kScheduleListing).
ScheduleRow scheduleRowOf(const QVariantList &row);

// The competition's heats (within the session; 0: all) as the full schedule (SCM) lists them,
// session by session in the rounds' order, without events whose own type is a field event ('V',
// 'H'). The field disciplines of combined events are still among them (isScheduled tells). No
// value when the database could not give them.
std::optional<QList<ScheduleRow>> loadScheduleRows(MeetDatabase &db, int competitionId,
                                                   int sessionId);

// Whether the heat is on the photo-finish schedule: not a field discipline of a combined event.
bool isScheduled(const ScheduleRow &row);
