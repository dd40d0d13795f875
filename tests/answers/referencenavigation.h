#pragma once

// The schedule steps walked in C++ over the rows of the schedule in navigation order: the rules
// the server's walk (meetsql::kScheduleStep) must keep, in a form a table can check row by row,
// and the reference the answers of the server's walk are compared with.

#include "answers/scheduleformat.h"
#include "database/heatlookup.h"

#include <QList>

#include <functional>
#include <optional>

enum class ScheduleStep
{
    First,
    Last,
    Previous,
    Next
};

namespace referencenavigation {

using Eligible = std::function<bool(const ScheduleRow &)>;

inline HeatNumbers firstEligible(const QList<ScheduleRow> &rows, qsizetype from,
                                 const std::optional<HeatNumbers> &skip, const Eligible &isEligible)
{
    for (qsizetype i = from; i < rows.size(); ++i) {
        if (rows[i].numbers != skip && isEligible(rows[i]))
            return rows[i].numbers;
    }
    return HeatNumbers();
}

// Walks backwards: the first eligible row met is the result, so rows before it need no check.
inline HeatNumbers lastEligible(const QList<ScheduleRow> &rows, qsizetype end,
                                const Eligible &isEligible)
{
    for (qsizetype i = end - 1; i >= 0; --i) {
        if (isEligible(rows[i]))
            return rows[i].numbers;
    }
    return HeatNumbers();
}

inline qsizetype indexOfHeat(const QList<ScheduleRow> &rows, const HeatNumbers &heat)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].numbers == heat)
            return i;
    }
    return -1;
}

} // namespace referencenavigation

// The heat a step lands on, among rows in navigation order; no heat (event number 0) when none
// qualifies. isEligible is asked only about rows that could still become the result.
//   First: the first eligible row.  Last: the last eligible row.
//   Previous: the last eligible row before the first row equal to current; the last eligible
//     row of all when no row equals current.
//   Next: the first eligible row after the first row equal to current, never a row equal to
//     current itself; no heat when no row equals current.
inline HeatNumbers scheduledHeat(const QList<ScheduleRow> &rows, ScheduleStep step,
                                 const HeatNumbers &current,
                                 const referencenavigation::Eligible &isEligible)
{
    using namespace referencenavigation;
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
