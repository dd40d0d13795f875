/*
 * Decides, for each journal entry, whether a resend sends it and to which competition and session;
 * both functions read only their arguments.
 */
#include "journal/deliveryrules.h"

#include "journal/journalreader.h"

namespace delivery {

bool isSent(const JournalEntry &entry, const QStringList &keys, ResultsJournal::Sender sender)
{
    // A non-waiting entry is skipped, and when keys are given, so is every entry whose key is not
    // among them.
    if (!entry.isWaiting() || (!keys.isEmpty() && !keys.contains(entry.key())))
        return false;
    // A superseded entry passes only when the operator listed its key; any other sender, or an
    // empty key list, sends current entries only.
    const bool picked = !keys.isEmpty() && sender == ResultsJournal::Sender::Operator;
    return picked || !entry.superseded;
}

Target targetFor(const JournalEntry &entry, int chosenCompetition, const JournalPlace &here)
{
    Target target;
    target.place = here;
    if (entry.place.isKnown()) {
        if (!entry.place.sameDatabase(here)) {
            target.refusal = QStringLiteral("meant for %1, not the %2 that the bridge uses now: "
                                            "choose that server to send it again")
                                 .arg(entry.place.databaseText(), here.databaseText());
            return target;
        }
        target.place.competition = entry.place.competition;
        target.place.session = entry.place.session;
        return target;
    }
    // An entry without a known place gets the chosen competition and session 0; the note is added
    // only when a competition is chosen.
    target.place.competition = chosenCompetition;
    target.place.session = 0;
    if (chosenCompetition != 0)
        target.note = QStringLiteral("the entry does not name its own competition: it went to "
                                     "the one chosen now");
    return target;
}

} // namespace delivery
