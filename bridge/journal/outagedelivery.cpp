#include "journal/outagedelivery.h"

bool waitsForTheDatabase(const JournalEntry &entry, Delivery delivery)
{
    if (!entry.isWaiting())
        return false;
    const QString &last =
        entry.state == JournalEntry::State::FailedAgain && !entry.lastReason.isEmpty()
            ? entry.lastReason
            : entry.reason;
    // The intake's words for a database it could not reach; a results file's origin may stand
    // in front of them.
    const bool unavailable = last.startsWith(QLatin1String("meet database unavailable: ")) ||
                             last.contains(QLatin1String(": meet database unavailable: "));
    return unavailable && (delivery == Delivery::AnyUnavailable ||
                           last.contains(QLatin1String("no server accepts writes")));
}

QStringList entriesToDeliver(const JournalReading &reading, const QDateTime &since,
                             Delivery delivery)
{
    QStringList keys;
    for (const JournalEntry &entry : reading.entries) {
        if (waitsForTheDatabase(entry, delivery) && entry.when.isValid() && entry.when >= since)
            keys << entry.key();
    }
    return keys;
}
