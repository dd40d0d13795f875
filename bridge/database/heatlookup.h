#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

class MeetDatabase;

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

// Three lookups, always all three: event within the competition, round within the event, heat
// within the round.
ResolvedHeat resolveHeat(MeetDatabase &db, int competitionId, const HeatNumbers &numbers);

// The heat with these numbers in whichever competition the server lists first; 0 when none.
int findHeatIdAnyCompetition(MeetDatabase &db, const HeatNumbers &numbers);

// The condition that restricts a schedule statement to one session, with a "?" for the session
// id; empty for session 0 (all sessions), which binds nothing.
QString sessionClause(int sessionId);

// A discipline whose field type begins with "V" (distance) or "H" (height) is a field event, which
// the photo-finish schedule leaves out. Case-sensitive: the kids' "hk" type is not excluded.
bool isExcludedFieldType(const QString &fieldType);

// Only a round of a combined event (more than one discipline) with its discipline set can be a
// field discipline; nothing needs to be looked up for any other round.
bool isCombinedDisciplineRound(int combinedEventsQuantity, int combinedEventType);

// True for a round of a combined event whose discipline (an event type) is a field event. The
// schedule statements leave out field events by the event's own type, which for a combined
// event is the combined event as a whole; this catches its field disciplines. One statement for
// a combined discipline round, none otherwise.
bool isExcludedCombinedRound(MeetDatabase &db, int combinedEventsQuantity, int combinedEventType);

// The same decision for the many rows of one answer: each discipline's field type is looked up
// at most once while the object lives. Live it for one answer only, so that a schedule changed in
// the database is seen by the next request.
class CombinedRoundCheck
{
public:
    explicit CombinedRoundCheck(MeetDatabase &db) : db(db) {}

    bool isExcluded(int combinedEventsQuantity, int combinedEventType);

    // Whether a lookup failed (the database went away during the answer). Such a round reads as
    // not excluded, so an answer built with this check is not to be sent.
    bool hasFailed() const { return failed; }

private:
    MeetDatabase &db;
    QHash<int, bool> excludedByType;
    bool failed = false;
};
