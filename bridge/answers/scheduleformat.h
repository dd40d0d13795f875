#pragma once

#include "database/heatlookup.h"

#include <QString>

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
