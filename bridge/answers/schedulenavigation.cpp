/*
 * Maps an SRQ's event number and direction onto where the request leads; event 0 with no direction
 * leads nowhere.
 */
#include "answers/schedulenavigation.h"

ScheduleRequestTarget scheduleRequestTarget(quint32 eventNumber, const QString &direction)
{
    // The comparisons are exact, so a direction such as "+ " or "next" counts as neither step.
    const bool forward = direction == QLatin1String("+");
    const bool backward = direction == QLatin1String("-");
    if (eventNumber == 0) {
        if (forward)
            return ScheduleRequestTarget::FirstHeat;
        if (backward)
            return ScheduleRequestTarget::LastHeat;
        return ScheduleRequestTarget::Nowhere;
    }
    if (forward)
        return ScheduleRequestTarget::NextHeat;
    if (backward)
        return ScheduleRequestTarget::PreviousHeat;
    return ScheduleRequestTarget::RequestedHeat;
}
