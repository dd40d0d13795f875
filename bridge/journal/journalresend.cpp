#include "results/journalresend.h"

#include "results/resultsintake.h"
#include "results/resultsjournal.h"
#include "results/resultslog.h"

#include <QFileInfo>
#include <QThread>

int ResendRun::storedCount() const
{
    int stored = 0;
    for (const ResendOutcome &outcome : outcomes) {
        if (outcome.stored)
            ++stored;
    }
    return stored;
}

QString JournalResend::lockPath(const QString &journalPath)
{
    return journalPath + QStringLiteral(".lock");
}

JournalResend::JournalResend(ResultsJournal &journal, const QStringList &keys)
    : journal(journal), keys(keys), lock(lockPath(journal.path()))
{
    // A resend of a long journal against a slow database holds the lock for minutes; only a
    // holder that has died makes it stale, never its age.
    lock.setStaleLockTime(0);
}

JournalResend::~JournalResend() = default;

void JournalResend::fail(JournalReading::Status status, const QString &error)
{
    run.status = status;
    run.error = error;
    qCWarning(lcResults).noquote() << "cannot send the results journal again:" << error;
}

JournalResend::Start JournalResend::start()
{
    const QString path = journal.path();
    // Without the journal there is no folder to lock in, and nothing to send.
    if (!QFileInfo::exists(path)) {
        fail(JournalReading::Status::Missing, QStringLiteral("%1 does not exist").arg(path));
        return Start::Failed;
    }
    if (!lock.tryLock(0)) {
        if (lock.error() == QLockFile::LockFailedError)
            return Start::Busy;
        fail(JournalReading::Status::Unreadable,
             QStringLiteral("cannot lock %1 for the resend").arg(lockPath(path)));
        return Start::Failed;
    }

    // Read only now: the records of a resend that held the lock before are in it.
    const JournalReading reading = readResultsJournal(path);
    if (reading.status != JournalReading::Status::Read) {
        lock.unlock();
        fail(reading.status, reading.error);
        return Start::Failed;
    }
    for (const JournalEntry &entry : reading.entries) {
        if (entry.isWaiting() && (keys.isEmpty() || keys.contains(entry.key())))
            toSend.append(entry);
    }
    return Start::Started;
}

QString JournalResend::lockHolder() const
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application))
        return QStringLiteral("another process");
    QString holder = QStringLiteral("process %1").arg(pid);
    if (!application.isEmpty())
        holder += QStringLiteral(" (%1)").arg(QFileInfo(application).fileName());
    if (!host.isEmpty())
        holder += QStringLiteral(" on ") + host;
    return holder;
}

bool JournalResend::hasNext() const
{
    return next < toSend.size();
}

void JournalResend::sendNext(ResultsIntake &intake)
{
    if (!hasNext())
        return;
    const JournalEntry &entry = toSend.at(next++);
    const ResultsIntake::Report report =
        intake.storeAgain(entry.body, entry.code == QLatin1String("RFL"));
    ResendOutcome outcome;
    outcome.entryTime = entry.time;
    outcome.code = entry.code;
    outcome.heat = report.heat.isNone() ? entry.heat : report.heat;
    outcome.stored = report.stored;
    outcome.reason = report.reason;
    outcome.recorded = journal.appendOutcome(entry.key(), report.stored, report.reason);
    qCInfo(lcResults).noquote() << "journal entry" << entry.key() << "sent again:"
                                << (report.stored
                                        ? QStringLiteral("stored")
                                        : QStringLiteral("failed again: ") + report.reason);
    run.outcomes.append(outcome);
}

ResendRun JournalResend::finish()
{
    lock.unlock();
    toSend.clear();
    next = 0;
    return run;
}

ResendRun resendJournal(ResultsIntake &intake, ResultsJournal &journal, const QStringList &keys,
                        const std::function<void(const QString &holder)> &waiting)
{
    JournalResend resend(journal, keys);
    bool told = false;
    for (;;) {
        const JournalResend::Start start = resend.start();
        if (start == JournalResend::Start::Started)
            break;
        if (start == JournalResend::Start::Failed)
            return resend.finish();
        if (!told && waiting)
            waiting(resend.lockHolder());
        told = true;
        // The other resend ends when its entries are sent; it is not hurried by asking often.
        QThread::msleep(200);
    }
    while (resend.hasNext())
        resend.sendNext(intake);
    return resend.finish();
}
