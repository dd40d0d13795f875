#pragma once

#include "protocol/heatnumbers.h"

#include <QString>

struct JournalEntry;

// Where a resend stores a journal entry: the results intake, on whichever thread and connection
// its owner runs it. The journal decides which entries go and into which competition; the store
// only stores, and says what became of the body. Tests put one of their own in its place.
class JournalStore
{
public:
    struct Stored
    {
        HeatNumbers heat;    // as the body's header names it; all 0 when it could not be read
        bool stored = false; // every statement took effect
        QString reason;      // why not, or what was stored without; empty when all was stored
    };

    virtual ~JournalStore() = default;

    // Stores the entry's body as if the timing software had sent it again, into this
    // competition. It is not journalled again, whatever happens: the entry is still there.
    virtual Stored storeAgain(const JournalEntry &entry, int competitionId) = 0;
};
