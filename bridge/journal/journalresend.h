#pragma once

#include "journal/journallock.h"
#include "journal/journalreader.h"
#include "journal/resultsjournal.h"
#include "protocol/heatnumbers.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class JournalStore;

// What became of one journal entry that was sent again.
struct ResendOutcome
{
    QString entryTime;
    QString code;
    HeatNumbers heat;
    QString eventName;
    bool stored = false;
    QString reason;        // why not, or what was stored without; empty when all was stored
    bool recorded = false; // the outcome record reached the journal file
    int competition = 0;   // where it was stored, or was to be
};

struct ResendRun
{
    JournalReading::Status status = JournalReading::Status::Read;
    QString error; // why the journal could not be read
    QList<ResendOutcome> outcomes;
    // Entries a resend of all waiting ones passed over, as superseded: not sent, each with why.
    QList<ResendOutcome> superseded;
    ResultsJournal::Sender sender = ResultsJournal::Sender::Operator;

    bool isRead() const { return status == JournalReading::Status::Read; }
    int storedCount() const;
    bool allStored() const { return isRead() && storedCount() == outcomes.size(); }
};

// One resend of a journal's waiting entries through a store (the results intake), as if the
// timing software had sent each body again, each into the competition the rules of delivery name.
// It runs an entry at a time, so that its owner can let other work (the line's requests) run
// between two entries. It holds the journal's lock (JournalLock) from before it reads the journal
// until finish().
class JournalResend
{
public:
    enum class Start
    {
        Started, // the lock is held and the journal read: send the entries
        Busy,    // another resend holds the lock: try again later
        Failed,  // the journal cannot be read or locked; finish() says why
    };

    // keys (JournalEntry::key) choose entries; empty: every waiting one. chosenCompetition: the
    // competition chosen when the resend was asked for. sender: who asked, as the outcome records
    // say.
    JournalResend(ResultsJournal &journal, const QStringList &keys, int chosenCompetition = 0,
                  ResultsJournal::Sender sender = ResultsJournal::Sender::Operator);
    ~JournalResend();
    JournalResend(const JournalResend &) = delete;
    JournalResend &operator=(const JournalResend &) = delete;

    Start start();
    // Who holds the lock after Busy: "process 1234 (hytekbridge) on timing-pc".
    QString lockHolder() const;

    bool hasNext() const;
    // Sends the next chosen entry that still waits and appends its outcome record.
    void sendNext(JournalStore &store);
    // Lets the lock go; the outcomes in journal order.
    ResendRun finish();

    static QString lockPath(const QString &journalPath)
    {
        return JournalLock::lockPath(journalPath);
    }

private:
    void fail(JournalReading::Status status, const QString &error);
    void passOver(const JournalEntry &entry);
    // Whether the entry is still to be sent: a heat stored in full since the run read the journal
    // (from the line, or the files on their own thread) may have superseded it. The journal is
    // read again only when it grew by more than this run's own records.
    bool stillToSend(JournalEntry &entry);

    ResultsJournal &journal;
    QStringList keys;
    int chosenCompetition = 0;
    ResultsJournal::Sender sender;
    JournalLock lock;
    QList<JournalEntry> toSend;
    qsizetype next = 0;
    qint64 knownSize = -1; // the journal's size when last read or appended to by this run
    ResendRun run;
};

// A whole resend in one go, waiting for the lock while another resend holds it; waiting, when
// given, is told once who it waits for. An entry that is stored already is never sent twice.
// Each outcome is appended to the journal as a record of its own: the entry stays where it is,
// and a body that fails again is not journalled a second time.
ResendRun resendJournal(JournalStore &store, ResultsJournal &journal, int chosenCompetition,
                        const QStringList &keys = {},
                        const std::function<void(const QString &holder)> &waiting = {});
