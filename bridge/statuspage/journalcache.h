#pragma once

#include "results/journalreader.h"

#include <QDateTime>
#include <QString>

// The results journal as last read, read again only when the file changed: the page asks for it
// every two seconds from every browser, and parsing a meet's journal that often on the line's
// thread would cost the line for nothing.
class JournalCache
{
public:
    explicit JournalCache(const QString &path) : path(path) {}

    const JournalReading &reading();

private:
    QString path;
    JournalReading cached;
    bool read = false;
    qint64 size = -1;
    QDateTime modified;
};
