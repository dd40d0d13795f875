#pragma once

#include "results/journalreader.h"

#include <QDateTime>
#include <QStringList>

// Results journalled because the meet database could not take them (no server reached, none
// that accepts writes, the link lost while they were being stored) are delivered by themselves
// once a server accepts writes again: these are the rules for which entries that is. Bodies the
// database refused (no such heat, a constraint) wait for the operator.

// Whether the entry waits because the database could not be reached, by the reason of its last
// attempt.
bool waitsForTheDatabase(const JournalEntry &entry);

// The keys of the waiting entries to deliver, in journal order: those journalled since `since`.
// Entries do not record the competition they were meant for, so an older one (a day before) is
// left to the operator rather than stored in the competition chosen now.
QStringList entriesToDeliver(const JournalReading &reading, const QDateTime &since);
