#pragma once

#include "database/heatlookup.h"
#include "results/journalreader.h"

#include <QList>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <functional>

class ResultsIntake;
class ResultsJournal;

// What became of one journal entry that was sent again.
struct ResendOutcome
{
    QString entryTime;
    QString code;
    HeatNumbers heat;
    bool stored = false;
    QString reason;        // why not, or what was stored without; empty when all was stored
    bool recorded = false; // the outcome record reached the journal file
};

struct ResendRun
{
    JournalReading::Status status = JournalReading::Status::Read;
    QString error; // why the journal could not be read
    QList<ResendOutcome> outcomes;

    bool isRead() const { return status == JournalReading::Status::Read; }
    int storedCount() const;
    bool allStored() const { return isRead() && storedCount() == outcomes.size(); }
};

// One resend of a journal's waiting entries through the results intake, as if the timing software
// had sent each body again, in the competition the intake's context holds. It runs an entry at a
// time, so that its owner can let other work (the line's requests) run between two entries.
//
// Resends of one journal are serialised across processes (the window's and a
// hytekbridge --resend-journal beside it, or two clicks): a resend holds a lock file beside the
// journal ("<journal>.lock") from before it reads the journal until its last outcome record is
// written, so the next one reads those records and never sends a stored entry a second time. A
// lock left by a process that has died is taken over.
class JournalResend
{
public:
    enum class Start
    {
        Started, // the lock is held and the journal read: send the entries
        Busy,    // another resend holds the lock: try again later
        Failed,  // the journal cannot be read or locked; finish() says why
    };

    // keys (JournalEntry::key) choose entries; empty: every waiting one.
    JournalResend(ResultsJournal &journal, const QStringList &keys);
    ~JournalResend();
    JournalResend(const JournalResend &) = delete;
    JournalResend &operator=(const JournalResend &) = delete;

    Start start();
    // Who holds the lock after Busy: "process 1234 (hytekbridge) on timing-pc".
    QString lockHolder() const;

    bool hasNext() const;
    // Sends the next chosen entry that still waits and appends its outcome record.
    void sendNext(ResultsIntake &intake);
    // Lets the lock go; the outcomes in journal order.
    ResendRun finish();

    static QString lockPath(const QString &journalPath);

private:
    void fail(JournalReading::Status status, const QString &error);

    ResultsJournal &journal;
    QStringList keys;
    QLockFile lock;
    QList<JournalEntry> toSend;
    qsizetype next = 0;
    ResendRun run;
};

// A whole resend in one go, waiting for the lock while another resend holds it; waiting, when
// given, is told once who it waits for. An entry that is stored already is never sent twice.
// Each outcome is appended to the journal as a record of its own: the entry stays where it is,
// and a body that fails again is not journalled a second time.
ResendRun resendJournal(ResultsIntake &intake, ResultsJournal &journal,
                        const QStringList &keys = {},
                        const std::function<void(const QString &holder)> &waiting = {});
