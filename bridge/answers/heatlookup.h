#pragma once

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
