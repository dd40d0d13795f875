#include "journal/deliveryrules.h"

#include "journal/journalreader.h"

namespace delivery {

bool isSent(const JournalEntry &entry, const QStringList &keys)
{
    return entry.isWaiting() && (keys.isEmpty() || keys.contains(entry.key()));
}

int competitionFor(const JournalEntry &, int chosenCompetition)
{
    return chosenCompetition;
}

} // namespace delivery
