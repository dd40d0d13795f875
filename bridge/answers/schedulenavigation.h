#pragma once

#include "answers/scheduleformat.h"

#include <QList>
#include <functional>

enum class ScheduleStep
{
    First,
    Last,
    Previous,
    Next
};

// Where a schedule request (SRQ) leads: a step through the schedule, the heat it names itself,
// or nowhere ("NOK").
enum class ScheduleRequestTarget
{
    FirstHeat,
    LastHeat,
    PreviousHeat,
    NextHeat,
    RequestedHeat,
    Nowhere
};

// The direction arrives trimmed and in lower case. Event number 0 asks for the first ("+") or
// last ("-") heat; with an event number, "+" and "-" step from that heat and anything else asks
// for the heat itself.
ScheduleRequestTarget scheduleRequestTarget(quint32 eventNumber, const QString &direction);

// The heat a step lands on, among rows in navigation order; no heat (event number 0) when none
// qualifies. isEligible is asked only about rows that could still become the result.
//   First: the first eligible row.  Last: the last eligible row.
//   Previous: the last eligible row before the first row equal to current; the last eligible
//     row of all when no row equals current.
//   Next: the first eligible row after the first row equal to current, never a row equal to
//     current itself; no heat when no row equals current.
HeatNumbers scheduledHeat(const QList<ScheduleRow> &rows, ScheduleStep step,
                          const HeatNumbers &current,
                          const std::function<bool(const ScheduleRow &)> &isEligible);
