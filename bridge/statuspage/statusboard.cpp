/*
 * Keeps the last snapshot the bridge's thread publishes, plus the request counters, for the page's
 * threads to copy out. Each method holds the one mutex for its whole body, so a reader never sees
 * half of a publish. Uptime is never stored; it comes from the timer started at construction.
 */
#include "statuspage/statusboard.h"

#include <QMutexLocker>

void StatusBoard::publish(const StatusFacts &facts, const JournalReading &journal,
                          const BridgeStatus &metricsStatus)
{
    QMutexLocker lock(&mutex);
    published = facts;
    journalReading = journal;
    gauges = metricsStatus;
}

void StatusBoard::requestAnswered(const QString &code, qint64 milliseconds)
{
    QMutexLocker lock(&mutex);
    metrics.requestAnswered(code, milliseconds);
}

void StatusBoard::resultsHandled(bool stored, bool journalled)
{
    QMutexLocker lock(&mutex);
    metrics.resultsHandled(stored, journalled);
}

void StatusBoard::journalResent(int stored)
{
    QMutexLocker lock(&mutex);
    metrics.journalResent(stored);
}

void StatusBoard::pageResponded(int httpStatus)
{
    QMutexLocker lock(&mutex);
    metrics.pageResponded(httpStatus);
}

StatusFacts StatusBoard::facts() const
{
    QMutexLocker lock(&mutex);
    StatusFacts facts = published;
    // This replaces whatever uptime the publisher put in the facts, so it counts to the second
    // even between publishes.
    facts.uptimeSeconds = uptimeSeconds();
    return facts;
}

JournalReading StatusBoard::journal() const
{
    QMutexLocker lock(&mutex);
    return journalReading;
}

QByteArray StatusBoard::metricsText() const
{
    QMutexLocker lock(&mutex);
    return metrics.text(gauges, uptimeSeconds());
}
