/*
 * Sends a journal's waiting entries again, one at a time, through a JournalStore while holding the
 * journal's lock. start takes the lock, reads the journal and keeps the entries delivery::isSent
 * chooses, setting chosen superseded ones aside with a reason. sendNext then checks each entry
 * against the journal as it stands now, stores it where delivery::targetFor says, and appends an
 * outcome record. finish lets the lock go and hands back the run. knownSize is shared by start,
 * stillToSend and sendNext: it tells whether anyone but this run has appended since the last read.
 */
#include "journal/journalresend.h"

#include "journal/deliveryrules.h"
#include "journal/journallog.h"
#include "journal/journalstore.h"
#include "journal/resultsjournal.h"

#include <QFileInfo>
#include <QHash>
#include <QThread>

// Counts only the outcomes of entries actually sent; passed-over entries sit in run.superseded and
// are not counted here.
int ResendRun::storedCount() const
{
    int stored = 0;
    for (const ResendOutcome &outcome : outcomes) {
        if (outcome.stored)
            ++stored;
    }
    return stored;
}

// The lock is only built here from the journal's path; start takes it. The sender is copied into
// run so the result says who asked.
JournalResend::JournalResend(ResultsJournal &journal, const QStringList &keys,
                             int chosenCompetition, ResultsJournal::Sender sender)
    : journal(journal), keys(keys), chosenCompetition(chosenCompetition), sender(sender),
      lock(journal.path())
{
    run.sender = sender;
}

JournalResend::~JournalResend() = default;

void JournalResend::fail(JournalReading::Status status, const QString &error)
{
    run.status = status;
    run.error = error;
    qCWarning(lcJournal).noquote() << "cannot send the results journal again:" << error;
}

JournalResend::Start JournalResend::start()
{
    const QString path = journal.path();
    // Without the journal there is no folder to lock in, and nothing to send.
    if (!QFileInfo::exists(path)) {
        fail(JournalReading::Status::Missing, QStringLiteral("%1 does not exist").arg(path));
        return Start::Failed;
    }
    QString error;
    // Busy leaves run untouched, still Read, so start may be called again later.
    switch (lock.tryTake(&error)) {
    case JournalLock::Take::Busy:
        return Start::Busy;
    case JournalLock::Take::Failed:
        fail(JournalReading::Status::Unreadable, error);
        return Start::Failed;
    case JournalLock::Take::Taken:
        break;
    }

    // Read only now: the records of a resend that held the lock before are in it. The size first,
    // so that whatever is appended while the journal is read counts as news.
    knownSize = QFileInfo(path).size();
    const JournalReading reading = readResultsJournal(path);
    if (reading.status != JournalReading::Status::Read) {
        // Released before reporting, so a start that failed to read does not keep other resends
        // waiting.
        lock.release();
        fail(reading.status, reading.error);
        return Start::Failed;
    }
    // An entry that is neither sent nor a chosen superseded one, such as one already stored, is
    // left out without a record.
    for (const JournalEntry &entry : reading.entries) {
        if (delivery::isSent(entry, keys, sender))
            toSend.append(entry);
        else if (entry.isWaiting() && entry.superseded &&
                 (keys.isEmpty() || keys.contains(entry.key())))
            passOver(entry);
    }
    return Start::Started;
}

void JournalResend::passOver(const JournalEntry &entry)
{
    ResendOutcome passed;
    passed.entryTime = entry.time;
    passed.code = entry.code;
    passed.heat = entry.heat;
    passed.eventName = entry.eventName;
    passed.competition = entry.place.competition;
    passed.reason = QStringLiteral("superseded: the heat was stored again at %1; not sent, pick "
                                   "it to store it all the same")
                        .arg(entry.supersededTime);
    run.superseded.append(passed);
}

bool JournalResend::stillToSend(JournalEntry &entry)
{
    const QString path = journal.path();
    const qint64 size = QFileInfo(path).size();
    // A different size means someone else appended. It also always differs after sendNext set
    // knownSize to -1.
    if (size != knownSize) {
        knownSize = size;
        // The entries still to come are brought up to date too: the journal is not read again
        // for each of them.
        QHash<QString, JournalEntry> now;
        const JournalReading reading = readResultsJournal(path);
        for (const JournalEntry &read : reading.entries)
            now.insert(read.key(), read);
        // value keeps the old copy when the key is not found in this reading, for instance when
        // the reading failed and holds no entries.
        entry = now.value(entry.key(), entry);
        // Only entries from next on are refreshed; the earlier ones are already done.
        for (qsizetype i = next; i < toSend.size(); ++i)
            toSend[i] = now.value(toSend.at(i).key(), toSend.at(i));
    }
    if (delivery::isSent(entry, keys, sender))
        return true;
    // Only a superseded entry gets a reason; one that stopped being chosen otherwise is dropped
    // silently.
    if (entry.isWaiting() && entry.superseded)
        passOver(entry);
    return false;
}

QString JournalResend::lockHolder() const
{
    return lock.holder();
}

bool JournalResend::hasNext() const
{
    return next < toSend.size();
}

void JournalResend::sendNext(JournalStore &store)
{
    if (!hasNext())
        return;
    // next moves on before the check, so an entry passed over here is never tried again.
    JournalEntry entry = toSend.at(next++);
    if (!stillToSend(entry))
        return;
    const delivery::Target target = delivery::targetFor(entry, chosenCompetition, store.here());
    JournalStore::Stored report;
    // With a refusal nothing is stored: report.stored stays false and its heat is none, so the
    // outcome takes the entry's heat.
    if (target.refusal.isEmpty()) {
        report = store.storeAgain(entry, target.place);
        // The delivery note goes first: note "A" with reason "B" gives "A; B".
        if (report.stored && !target.note.isEmpty())
            report.reason = report.reason.isEmpty()
                                ? target.note
                                : target.note + QStringLiteral("; ") + report.reason;
    } else {
        report.reason = target.refusal;
    }
    ResendOutcome outcome;
    outcome.entryTime = entry.time;
    outcome.code = entry.code;
    outcome.heat = report.heat.isNone() ? entry.heat : report.heat;
    outcome.eventName = entry.eventName;
    outcome.stored = report.stored;
    outcome.reason = report.reason;
    outcome.competition = target.place.competition;
    // The run's own record is no news to it; what others appended while the body was being
    // stored (the files' intake on its own thread) is.
    const bool othersWrote = QFileInfo(journal.path()).size() != knownSize;
    outcome.recorded =
        journal.appendOutcome(entry.key(), report.stored, report.reason, target.place, sender);
    // -1 matches no real size, so the next stillToSend reads the journal again. Otherwise the size
    // after this run's own record is taken, so that record is not news.
    knownSize = othersWrote ? -1 : QFileInfo(journal.path()).size();
    qCInfo(lcJournal).noquote() << "journal entry" << entry.key() << "sent again:"
                                << (report.stored
                                        ? QStringLiteral("stored")
                                        : QStringLiteral("failed again: ") + report.reason);
    run.outcomes.append(outcome);
}

ResendRun JournalResend::finish()
{
    lock.release();
    toSend.clear();
    next = 0;
    return run;
}

ResendRun resendJournal(JournalStore &store, ResultsJournal &journal, int chosenCompetition,
                        const QStringList &keys,
                        const std::function<void(const QString &holder)> &waiting)
{
    JournalResend resend(journal, keys, chosenCompetition);
    bool told = false;
    // Each Busy sleeps 200 ms and tries again; waiting hears of the holder only on the first Busy.
    for (;;) {
        const JournalResend::Start start = resend.start();
        if (start == JournalResend::Start::Started)
            break;
        // After a failed start the run carries the status and error that fail set.
        if (start == JournalResend::Start::Failed)
            return resend.finish();
        if (!told && waiting)
            waiting(resend.lockHolder());
        told = true;
        // The other resend ends when its entries are sent; it is not hurried by asking often.
        QThread::msleep(200);
    }
    while (resend.hasNext())
        resend.sendNext(store);
    return resend.finish();
}
