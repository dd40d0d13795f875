#pragma once

#include "journal/journalreader.h"

#include <QDateTime>
#include <QStringList>

// Results journalled because no server of the meet database accepted writes (a standby alone
// answered) are delivered by themselves once one does; with a primary and its standbys, so are
// those the database could not take at all (the link lost while they were being stored, as in a
// failover). These are the rules for which entries that is. Bodies the database refused (no such
// heat, a constraint) wait for the operator, and so does a single server's outage.

enum class Delivery
{
    NoWritesOnly,   // one server: only what a standby could not take
    AnyUnavailable, // a primary and its standbys: whatever the database could not take
};

// Whether the entry waits because the database could not take it, by the reason of its last
// attempt.
bool waitsForTheDatabase(const JournalEntry &entry, Delivery delivery);

// The keys of the waiting entries to deliver, in journal order: those journalled since `since`.
// Entries do not record the competition they were meant for, so an older one (a day before) is
// left to the operator rather than stored in the competition chosen now.
QStringList entriesToDeliver(const JournalReading &reading, const QDateTime &since,
                             Delivery delivery);
