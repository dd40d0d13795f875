/*
 * Runs queued resend requests one at a time: ask queues a request, startNext turns the oldest into
 * a JournalResend when none runs, tryStart retries every 250 ms while the lock is busy, step sends
 * one entry per queued call, and finish emits resent before starting the next.
 */
#include "journal/resendqueue.h"

#include "journal/journallog.h"

ResendQueue::ResendQueue(ResultsJournal &journal, JournalStore &store, QObject *parent)
    : QObject(parent), journal(journal), store(store)
{
    // A child, so that it moves to the owner's thread with this object.
    lockRetry.setParent(this);
    lockRetry.setSingleShot(true);
    lockRetry.setInterval(250);
    connect(&lockRetry, &QTimer::timeout, this, &ResendQueue::tryStart);
}

ResendQueue::~ResendQueue() = default;

void ResendQueue::ask(const QStringList &keys, int chosenCompetition, ResultsJournal::Sender sender)
{
    asked.enqueue({keys, chosenCompetition, sender});
    startNext();
}

void ResendQueue::startNext()
{
    if (running || asked.isEmpty())
        return;
    const Asked next = asked.dequeue();
    running = std::make_unique<JournalResend>(journal, next.keys, next.competition, next.sender);
    // Reset for each request, so each waiting resend logs its wait only once.
    toldWaits = false;
    tryStart();
}

void ResendQueue::tryStart()
{
    if (!running)
        return;
    switch (running->start()) {
    case JournalResend::Start::Busy:
        if (!toldWaits)
            qCInfo(lcJournal).noquote()
                << QStringLiteral("the results journal is being sent again by %1; this resend "
                                  "begins when that one has ended")
                       .arg(running->lockHolder());
        toldWaits = true;
        lockRetry.start();
        return;
    case JournalResend::Start::Failed:
        // A failed start still passes through finish, so resent is emitted and the queue moves on.
        finish();
        return;
    case JournalResend::Start::Started:
        // Queued, so the first entry goes only after work already posted to this thread.
        QMetaObject::invokeMethod(this, &ResendQueue::step, Qt::QueuedConnection);
        return;
    }
}

void ResendQueue::step()
{
    if (running && running->hasNext()) {
        running->sendNext(store);
        if (running->hasNext()) {
            // Behind whatever was handed to this thread meanwhile.
            QMetaObject::invokeMethod(this, &ResendQueue::step, Qt::QueuedConnection);
            return;
        }
    }
    finish();
}

void ResendQueue::finish()
{
    if (!running)
        return;
    const ResendRun run = running->finish();
    // Cleared before the signal, so a directly connected slot calling ask starts its request at
    // once.
    running.reset();
    Q_EMIT resent(run);
    startNext();
}
