#pragma once

#include "journal/journalplace.h"
#include "journal/resultsjournal.h"

#include <QString>
#include <QStringList>

struct JournalEntry;

// The rules of delivery: which of the journal's entries a resend stores, and where. Every way of
// sending the journal again (the window's list, the status page, hytekbridge --resend-journal,
// the delivery after an outage) goes through them.
namespace delivery {

// Whether a resend asked for these keys (JournalEntry::key; empty: all waiting) stores the entry.
// Only an entry that still waits is ever sent, so a stored one is never stored twice. A superseded
// one is stored only when the operator picked it by its key: never by a resend of all waiting
// entries, nor by the delivery after an outage.
bool isSent(const JournalEntry &entry, const QStringList &keys,
            ResultsJournal::Sender sender = ResultsJournal::Sender::Operator);

// Where a resend stores an entry.
struct Target
{
    JournalPlace place; // the competition and session, in the database the bridge uses now
    // Not stored at all, and why: the entry was meant for another database.
    QString refusal;
    // What the outcome adds when the body was stored: an older entry went to the competition
    // chosen now, since it does not name its own.
    QString note;
};

// An entry that names its place goes there, whatever is chosen now: its competition and session,
// when `here` (the database the bridge uses now, without a competition) is the database it was
// meant for; an entry meant for another database is refused rather than stored in the wrong one.
// An entry written before entries named their place goes to the competition chosen when the
// resend was asked for.
Target targetFor(const JournalEntry &entry, int chosenCompetition, const JournalPlace &here);

} // namespace delivery
