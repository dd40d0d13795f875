#include "journal/outagedelivery.h"

bool waitsForTheDatabase(const JournalEntry &entry)
{
    if (!entry.waitsToBeSent())
        return false;
    const QString &last =
        entry.state == JournalEntry::State::FailedAgain && !entry.lastReason.isEmpty()
            ? entry.lastReason
            : entry.reason;
    // The intake's words for a database it could not reach or that did not answer in time; a
    // results file's origin may stand in front of them. A body cut off by the time limit may have
    // been stored in part: the delivery stores only what is not there yet.
    const auto says = [&last](const char *words) {
        const QLatin1String text(words);
        return last.startsWith(text) || last.contains(QStringLiteral(": ") + text);
    };
    return says("meet database unavailable: ") || says("no answer within the time limit");
}

QStringList entriesToDeliver(const JournalReading &reading, const JournalPlace &here)
{
    QStringList keys;
    for (const JournalEntry &entry : reading.entries) {
        if (waitsForTheDatabase(entry) && entry.place.isKnown() && entry.place.sameDatabase(here))
            keys << entry.key();
    }
    return keys;
}
