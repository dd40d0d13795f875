#pragma once

#include <QString>
#include <QVariant>
#include <QtGlobal>

class MeetDatabase;
struct SqlResult;

// The numbers by which FinishLynx names a heat: the seqno of the event within the competition,
// of the round within the event and of the heat within the round.
struct HeatNumbers
{
    quint32 eventNumber = 0;
    quint32 roundNumber = 0;
    quint32 heatNumber = 0;

    // Event number 0 names no heat: the schedule navigation's "nothing found".
    bool isNone() const { return eventNumber == 0; }
    friend bool operator==(const HeatNumbers &a, const HeatNumbers &b)
    {
        return a.eventNumber == b.eventNumber && a.roundNumber == b.roundNumber &&
               a.heatNumber == b.heatNumber;
    }
    friend bool operator!=(const HeatNumbers &a, const HeatNumbers &b) { return !(a == b); }
};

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
