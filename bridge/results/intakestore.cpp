/*
 * Stores journal entries again through ResultsIntake. Before each entry, the shared choice is set
 * to the competition and session that the entry's place names. The entry is then stored inside one
 * database request, unless the limit is None. afterEach runs once the entry is done.
 */
#include "results/intakestore.h"

#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "journal/journalreader.h"
#include "results/resultsintake.h"

#include <optional>
#include <utility>

IntakeStore::IntakeStore(MeetChoice &choice, MeetDatabase &db, ResultsIntake &intake, Limit limit,
                         std::function<void()> afterEach)
    : choice(choice), db(db), intake(intake), limit(limit), afterEach(std::move(afterEach))
{
}

JournalPlace IntakeStore::here() const
{
    return ResultsIntake::databaseOf(db);
}

JournalStore::Stored IntakeStore::storeAgain(const JournalEntry &entry, const JournalPlace &place)
{
    // The requests answered in between chose their own competition.
    choice = MeetChoice(place.competition, place.session);
    ResultsReport report;
    {
        std::optional<MeetDatabase::Request> scope;
        // With Limit::None no Request is in scope, so the store has no per-entry time limit.
        if (limit == Limit::EachEntryOneRequest)
            scope.emplace(db);
        // An RFL entry is read as FinishLynx lines; any other code is read as REM.
        report = intake.storeAgain(entry.body, entry.code == QLatin1String("RFL"));
    }
    if (afterEach)
        afterEach();
    return {report.heat, report.stored, report.reason};
}
