#pragma once

#include "protocol/heatnumbers.h"

#include <QString>
#include <QVariant>
#include <QtGlobal>

class MeetDatabase;
struct SqlResult;

// Database ids and names for HeatNumbers; an id of 0 was not found.
struct ResolvedHeat
{
    int eventId = 0;
    QString eventName;
    int roundId = 0;
    QString roundName;
    int heatId = 0;

    bool isResolved() const { return eventId != 0 && roundId != 0 && heatId != 0; }
};

// The heat within the competition, in one statement: event within the competition, round within
// the event, heat within the round. With linkFailed set when the database could not be asked
// (failure, when given, then says why).
ResolvedHeat resolveHeat(MeetDatabase &db, int competitionId, const HeatNumbers &numbers,
                         bool *linkFailed = nullptr, SqlResult *failure = nullptr);

// The ids and names of kHeat's first five columns; zeros for a row that is not there.
ResolvedHeat resolvedHeatFromRow(const QVariantList &row);

// A discipline whose field type begins with "V" (distance) or "H" (height) is a field event, which
// the photo-finish schedule leaves out. Case-sensitive: the kids' "hk" type is not excluded.
bool isExcludedFieldType(const QString &fieldType);

// Only a round of a combined event (more than one discipline) with its discipline set can be a
// field discipline.
bool isCombinedDisciplineRound(int combinedEventsQuantity, int combinedEventType);

// True for a round of a combined event whose discipline (an event type, with its field type) is
// a field event. The schedule statements leave out field events by the event's own type, which
// for a combined event is the combined event as a whole; this catches its field disciplines.
bool isExcludedCombinedRound(int combinedEventsQuantity, int combinedEventType,
                             const QString &disciplineFieldType);
