#pragma once

#include "database/heatlookup.h"
#include "journal/journalplace.h"
#include "protocol/answeroperations.h"
#include "results/resultsreport.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

struct MeetChoice;
class MeetDatabase;
class ResultsJournal;

// Stores the results of a heat that the timing software sends with RFL or REM. For each result
// line: the participation is looked up by bib within the heat, then photofinishresult with
// quilloteklogheat and, for RFL with a lane, the lane order are written; one notice in
// whatishappening closes the heat. Every statement takes effect on its own (no transaction), so
// what was stored before a failure stays stored.
//
// Success is reported only when the heat was found and every statement succeeded. A body that
// was not stored in full (or was stored without its wind, or had lines passed over) goes to the
// results journal with the reason, and a failure is logged with it.
class ResultsIntake : public ResultsOperations
{
public:
    using Report = ResultsReport;
    using Listener = std::function<void(const Report &)>;

    ResultsIntake(const MeetChoice &choice, MeetDatabase &db, ResultsJournal &journal);

    bool processResults(const QString &body, bool fromFinishLynx) override;
    // The same for a body that did not come over the line (a results file): origin, which names
    // it, goes in front of the reason in the log and the journal, so the operator can find it.
    bool processResults(const QString &body, bool fromFinishLynx, const QString &origin);

    // A body from the results journal, stored as if the timing software had sent it again. It is
    // not journalled again, whatever happens: the entry it came from is still there.
    Report storeAgain(const QString &body, bool fromFinishLynx);

    void setListener(Listener listener) { this->listener = std::move(listener); }

    // Where a body goes in this choice on this connection: the competition and session, the
    // database's name, and the server in use (while none is, the servers the settings list).
    static JournalPlace placeOf(const MeetChoice &choice, const MeetDatabase &db);
    // The database of this connection, without a competition: its name, and every server that
    // is this database (those the settings list, and the one in use).
    static JournalPlace databaseOf(const MeetDatabase &db);

    // While set, storeAgain stores a body so that what an earlier attempt stored already is not
    // stored twice: for bodies whose first attempt the database's failure cut off, which may have
    // been stored in part or in full.
    void setDeliveringAgain(bool on) { deliveringAgain = on; }

private:
    struct Outcome
    {
        HeatNumbers heat;
        bool stored = false;
        // What of the body did not reach the database; the body is journalled when not empty.
        QStringList problems;
    };

    Outcome store(const QString &body, bool fromFinishLynx, bool once);
    // Stores the body; what became of it, not yet journalled.
    Report reportOf(const QString &body, bool fromFinishLynx, bool once);

    const MeetChoice &choice;
    MeetDatabase &db;
    ResultsJournal &journal;
    Listener listener;
    bool deliveringAgain = false;
};
