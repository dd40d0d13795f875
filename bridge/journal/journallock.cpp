#include "journal/journallock.h"

#include <QFileInfo>

QString JournalLock::lockPath(const QString &journalPath)
{
    return journalPath + QStringLiteral(".lock");
}

JournalLock::JournalLock(const QString &journalPath) : lock(lockPath(journalPath))
{
    // A resend of a long journal against a slow database holds the lock for minutes; only a
    // holder that has died makes it stale, never its age.
    lock.setStaleLockTime(0);
}

JournalLock::Take JournalLock::tryTake(QString *error)
{
    if (lock.tryLock(0))
        return Take::Taken;
    if (lock.error() == QLockFile::LockFailedError)
        return Take::Busy;
    *error = QStringLiteral("cannot lock %1 for the resend").arg(lock.fileName());
    return Take::Failed;
}

void JournalLock::release()
{
    lock.unlock();
}

QString JournalLock::holder() const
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
