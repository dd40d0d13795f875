/*
 * Sends waiting journal entries again through the intake and collects what became of each. The
 * journal file is read once. Each chosen entry is stored with storeAgain, and its outcome is
 * appended to the journal and logged. The run keeps the outcomes in journal order. A journal that
 * cannot be read ends the run with its status and error and no outcomes.
 */
#include "results/journalresend.h"

#include "results/resultsintake.h"
#include "results/resultsjournal.h"
#include "results/resultslog.h"

int ResendRun::storedCount() const
{
    int stored = 0;
    for (const ResendOutcome &outcome : outcomes) {
        if (outcome.stored)
            ++stored;
    }
    return stored;
}

ResendRun resendJournal(ResultsIntake &intake, ResultsJournal &journal, const QStringList &keys)
{
    ResendRun run;
    const JournalReading reading = readResultsJournal(journal.path());
    run.status = reading.status;
    run.error = reading.error;
    if (reading.status != JournalReading::Status::Read) {
        qCWarning(lcResults).noquote() << "cannot send the results journal again:" << run.error;
        return run;
    }

    for (const JournalEntry &entry : reading.entries) {
        // An empty key list takes every waiting entry; otherwise only the waiting entries whose
        // key is listed are taken.
        if (!entry.isWaiting() || (!keys.isEmpty() && !keys.contains(entry.key())))
            continue;
        const ResultsIntake::Report report =
            intake.storeAgain(entry.body, entry.code == QLatin1String("RFL"));
        ResendOutcome outcome;
        outcome.entryTime = entry.time;
        outcome.code = entry.code;
        // When the body's header could not be read, the report's heat is none, so the heat the
        // entry recorded is kept instead.
        outcome.heat = report.heat.isNone() ? entry.heat : report.heat;
        outcome.stored = report.stored;
        outcome.reason = report.reason;
        outcome.recorded = journal.appendOutcome(entry.key(), report.stored, report.reason);
        qCInfo(lcResults).noquote()
            << "journal entry" << entry.key() << "sent again:"
            << (report.stored ? QStringLiteral("stored")
                              : QStringLiteral("failed again: ") + report.reason);
        run.outcomes.append(outcome);
    }
    return run;
}
