#pragma once

#include "answeroperations.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class MeetContext;
class MeetDatabase;
class ResultsJournal;
struct ResultLine;

// Stores the results of a heat that the timing software sends with RFL or REM. For each result
// line: the participation is looked up by bib within the heat, then photofinishresult,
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
    ResultsIntake(MeetContext &context, MeetDatabase &db, ResultsJournal &journal);

    bool processResults(const QString &body, bool fromFinishLynx) override;

private:
    struct Outcome
    {
        bool stored = false;
        // What of the body did not reach the database; the body is journalled when not empty.
        QStringList problems;
    };

    Outcome store(const QString &body, bool fromFinishLynx);
    // False when one of the line's statements failed; the problem is added to outcome.
    bool storeLine(const ResultLine &line, int heatId, const QVariant &wind, bool fromFinishLynx,
                   Outcome &outcome);

    MeetContext &context;
    MeetDatabase &db;
    ResultsJournal &journal;
};
