#pragma once

#include <QStringList>

struct JournalEntry;

// The rules of delivery: which of the journal's entries a resend stores, and where. Every way of
// sending the journal again (the window's list, the status page, hytekbridge --resend-journal)
// goes through them.
namespace delivery {

// Whether a resend asked for these keys (JournalEntry::key; empty: all waiting) stores the entry:
// only an entry that still waits is ever sent, so a stored one is never stored twice.
bool isSent(const JournalEntry &entry, const QStringList &keys);

// The competition the entry is stored into: the one chosen when the resend was asked for.
int competitionFor(const JournalEntry &entry, int chosenCompetition);

} // namespace delivery
