#pragma once

#include "journal/journalplace.h"
#include "protocol/heatnumbers.h"

#include <QDateTime>
#include <QList>
#include <QString>

// One body in the results journal, with what became of it when it was sent again.
struct JournalEntry
{
    enum class State
    {
        Waiting,     // never sent again
        Stored,      // sent again and stored
        FailedAgain, // sent again and still not stored: it waits on
    };

    QString time;       // as the journal writes it; with the code it names the entry
    QDateTime when;     // the same, read; invalid when the text is not a time
    QString code;       // "RFL" or "REM"
    QString mark;       // "#5c0e91a7-3"; empty in journals written before entries had one
    QString reason;     // why it was journalled
    QString body;       // as the timing software sent it
    HeatNumbers heat;   // from the body's first line; all 0 when it names none
    QString eventName;  // the event's name as the body's first line gives it, cut to 60 characters
    JournalPlace place; // where it was meant to go; unknown in journals written before
    State state = State::Waiting;
    QString lastReason;             // why a resend failed, or what a stored one was stored without
    QString resentTime;             // when it was last sent again; empty: never
    bool storedAfterOutage = false; // stored by the bridge itself once the database was back
    // The same heat was stored in full after the entry was journalled (from the line, the files
    // or a resend of a later entry): a resend of all waiting entries passes it over, so that it
    // never overwrites the newer result; the operator may still pick it.
    bool superseded = false;
    QString supersededTime; // when that heat was stored

    // The name an outcome record gives the entry: "<time> <code> <mark>", or "<time> <code>" for
    // an entry without a mark.
    QString key() const
    {
        return time + QLatin1Char(' ') + code +
               (mark.isEmpty() ? QString() : QLatin1Char(' ') + mark);
    }
    bool isWaiting() const { return state != State::Stored; }
    // "3/1/2 100m Women": the numbers, and the event's name when the body gives one.
    QString heatText() const
    {
        return eventName.isEmpty() ? heat.text() : heat.text() + QLatin1Char(' ') + eventName;
    }
    // Waiting and not superseded: what "resend all" stores and what the operator is told waits.
    bool waitsToBeSent() const { return isWaiting() && !superseded; }

    // Whether a heat stored at `stored` is the heat an entry meant for `meant` names (the heat
    // numbers being the same): the same competition of the same database. When either place is
    // unknown (an older journal), the numbers alone decide, so that an old body never overwrites
    // a result that may be newer.
    static bool supersededBy(const JournalPlace &meant, const JournalPlace &stored);
};

struct JournalReading
{
    enum class Status
    {
        Read,       // also an empty file
        Missing,    // no such file: nothing was ever journalled there
        Unreadable, // error says why
    };
    Status status = Status::Read;
    QString error;
    QList<JournalEntry> entries; // in the order they were journalled

    // Entries that wait to be sent (superseded ones not counted).
    int waitingCount() const;
    int supersededCount() const;
};

// Reads the journal that ResultsJournal writes: entries, and outcome records that mark the entry
// they name. Blocks that are neither (a person's note, a half-written last block) are passed over.
JournalReading readResultsJournal(const QString &path);

// The event, round and heat that a results body's first line names.
HeatNumbers heatOfBody(const QString &body);
// The event's name that a results body's first line gives (its fourth field).
QString eventNameOfBody(const QString &body);
