#include "answers/schedulenavigation.h"

#include <optional>

ScheduleRequestTarget scheduleRequestTarget(quint32 eventNumber, const QString &direction)
{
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

namespace {

using Eligible = std::function<bool(const ScheduleRow &)>;

HeatNumbers firstEligible(const QList<ScheduleRow> &rows, qsizetype from,
                          const std::optional<HeatNumbers> &skip, const Eligible &isEligible)
{
    for (qsizetype i = from; i < rows.size(); ++i) {
        if (rows[i].numbers != skip && isEligible(rows[i]))
            return rows[i].numbers;
    }
    return HeatNumbers();
}

// Walks backwards: the first eligible row met is the result, so rows before it need no check.
HeatNumbers lastEligible(const QList<ScheduleRow> &rows, qsizetype end, const Eligible &isEligible)
{
    for (qsizetype i = end - 1; i >= 0; --i) {
        if (isEligible(rows[i]))
            return rows[i].numbers;
    }
    return HeatNumbers();
}

qsizetype indexOfHeat(const QList<ScheduleRow> &rows, const HeatNumbers &heat)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].numbers == heat)
            return i;
    }
    return -1;
}

} // namespace

HeatNumbers scheduledHeat(const QList<ScheduleRow> &rows, ScheduleStep step,
                          const HeatNumbers &current, const Eligible &isEligible)
{
    switch (step) {
    case ScheduleStep::First:
        return firstEligible(rows, 0, std::nullopt, isEligible);
    case ScheduleStep::Last:
        return lastEligible(rows, rows.size(), isEligible);
    case ScheduleStep::Previous: {
        const qsizetype at = indexOfHeat(rows, current);
        return lastEligible(rows, at < 0 ? rows.size() : at, isEligible);
    }
    case ScheduleStep::Next: {
        const qsizetype at = indexOfHeat(rows, current);
        return at < 0 ? HeatNumbers() : firstEligible(rows, at + 1, current, isEligible);
    }
    }
    return HeatNumbers();
}
