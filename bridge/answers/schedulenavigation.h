#pragma once

#include <QString>
#include <QtGlobal>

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
