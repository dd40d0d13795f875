#pragma once

#include "journal/journalplace.h"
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

    // The meet database the store writes to now: its name and servers, without a competition.
    virtual JournalPlace here() const = 0;

    // Stores the entry's body as if the timing software had sent it again, into the place's
    // competition and session. It is not journalled again, whatever happens: the entry is still
    // there.
    virtual Stored storeAgain(const JournalEntry &entry, const JournalPlace &place) = 0;
};
