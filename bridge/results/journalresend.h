#pragma once

#include "database/heatlookup.h"
#include "results/journalreader.h"

#include <QList>
#include <QString>
#include <QStringList>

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

// Stores the journal's waiting entries through the results intake, as if the timing software had
// sent each body again, in the competition the intake's context holds now. keys
// (JournalEntry::key) choose entries; empty: every waiting one. An entry that is stored already is
// never sent twice. Each outcome is appended to the journal as a record of its own: the entry
// stays where it is, and a body that fails again is not journalled a second time.
ResendRun resendJournal(ResultsIntake &intake, ResultsJournal &journal,
                        const QStringList &keys = {});
