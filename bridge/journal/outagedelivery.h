#pragma once

#include "journal/journalreader.h"

#include <QStringList>

// Results journalled because the meet database could not take them (no connection, no server
// that accepts writes, no answer in time, the link lost while they were being stored) are
// delivered by themselves once it can: these are the rules for which entries that is. Bodies the
// database refused (no such heat, a constraint) wait for the operator, and so does an entry that
// does not name where it was meant to go (a journal written before entries did), one meant for
// another database, and a superseded one.

// Whether the entry waits because the database could not take it, by the reason of its last
// attempt.
bool waitsForTheDatabase(const JournalEntry &entry);

// The keys of the entries to deliver into `here` (the database the bridge uses now), in journal
// order.
QStringList entriesToDeliver(const JournalReading &reading, const JournalPlace &here);
