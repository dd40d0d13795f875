#pragma once

#include "statuspage/statusdocuments.h"
#include "statuspage/statusmetrics.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>

// What the status page serves, as last put here by the bridge's thread, for the page's own
// threads to read: they never touch the core, the status tracker or the journal file, and a slow
// client or a burst of requests costs the line nothing. One mutex guards it all; it is held only
// to copy (the texts are shared, not copied) or to count.
class StatusBoard
{
public:
    StatusBoard() { running.start(); }

    // On the bridge's thread: the status and journal as they are now, with every secret already
    // taken out; metricsStatus is the status the gauges are read from.
    void publish(const StatusFacts &facts, const JournalReading &journal,
                 const BridgeStatus &metricsStatus);

    void requestAnswered(const QString &code, qint64 milliseconds);
    void resultsHandled(bool stored, bool journalled);
    void journalResent(int stored);
    // On the page's threads.
    void pageResponded(int httpStatus);

    StatusFacts facts() const;
    JournalReading journal() const;
    QByteArray metricsText() const;

private:
    qint64 uptimeSeconds() const { return running.elapsed() / 1000; }

    mutable QMutex mutex;
    QElapsedTimer running;
    StatusFacts published;
    JournalReading journalReading;
    BridgeStatus gauges;
    StatusMetrics metrics;
};
