#include "statuspage/journalcache.h"

#include <QFileInfo>

const JournalReading &JournalCache::reading()
{
    const QFileInfo file(path);
    const qint64 nowSize = file.exists() ? file.size() : -1;
    const QDateTime nowModified = file.exists() ? file.lastModified() : QDateTime();
    // The journal only grows, and an outcome record is appended like an entry: size and time
    // tell every change.
    if (!read || nowSize != size || nowModified != modified ||
        cached.status == JournalReading::Status::Unreadable) {
        cached = readResultsJournal(path);
        size = nowSize;
        modified = nowModified;
        read = true;
    }
    return cached;
}
