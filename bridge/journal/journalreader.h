#pragma once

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

    QString time;     // as the journal writes it; with the code it names the entry
    QDateTime when;   // the same, read; invalid when the text is not a time
    QString code;     // "RFL" or "REM"
    QString mark;     // "#5c0e91a7-3"; empty in journals written before entries had one
    QString reason;   // why it was journalled
    QString body;     // as the timing software sent it
    HeatNumbers heat; // from the body's first line; all 0 when it names none
    State state = State::Waiting;
    QString lastReason; // why a resend failed, or what a stored one was stored without
    QString resentTime; // when it was last sent again; empty: never

    // The name an outcome record gives the entry: "<time> <code> <mark>", or "<time> <code>" for
    // an entry without a mark.
    QString key() const
    {
        return time + QLatin1Char(' ') + code +
               (mark.isEmpty() ? QString() : QLatin1Char(' ') + mark);
    }
    bool isWaiting() const { return state != State::Stored; }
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

    int waitingCount() const;
};

// Reads the journal that ResultsJournal writes: entries, and outcome records that mark the entry
// they name. Blocks that are neither (a person's note, a half-written last block) are passed over.
JournalReading readResultsJournal(const QString &path);

// The event, round and heat that a results body's first line names.
HeatNumbers heatOfBody(const QString &body);
