#pragma once

#include <QLockFile>
#include <QString>

// The lock that serialises resends of one journal across processes (the window's and a
// hytekbridge --resend-journal beside it, or two clicks): a lock file beside the journal
// ("<journal>.lock"), held from before a resend reads the journal until its last outcome record
// is written, so that the next resend reads those records and never sends a stored entry a second
// time. A lock left by a process that has died is taken over.
class JournalLock
{
public:
    enum class Take
    {
        Taken,  // held now
        Busy,   // another resend holds it: try again later
        Failed, // it cannot be taken at all (error says why)
    };

    explicit JournalLock(const QString &journalPath);
    JournalLock(const JournalLock &) = delete;
    JournalLock &operator=(const JournalLock &) = delete;

    Take tryTake(QString *error);
    void release();
    // Who holds it after Busy: "process 1234 (hytekbridge) on timing-pc".
    QString holder() const;

    static QString lockPath(const QString &journalPath);

private:
    QLockFile lock;
};
