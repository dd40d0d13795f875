#pragma once

#include <QString>
#include <QtGlobal>

// The numbers by which FinishLynx names a heat: the seqno of the event within the competition,
// of the round within the event and of the heat within the round.
struct HeatNumbers
{
    quint32 eventNumber = 0;
    quint32 roundNumber = 0;
    quint32 heatNumber = 0;

    // Event number 0 names no heat: the schedule navigation's "nothing found".
    bool isNone() const { return eventNumber == 0; }
    // "3/1/2", as the journal and its lists name a heat.
    QString text() const
    {
        return QStringLiteral("%1/%2/%3").arg(eventNumber).arg(roundNumber).arg(heatNumber);
    }
    friend bool operator==(const HeatNumbers &a, const HeatNumbers &b)
    {
        return a.eventNumber == b.eventNumber && a.roundNumber == b.roundNumber &&
               a.heatNumber == b.heatNumber;
    }
    friend bool operator!=(const HeatNumbers &a, const HeatNumbers &b) { return !(a == b); }
};
