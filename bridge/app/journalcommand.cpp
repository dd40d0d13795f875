/*
 * Sends the waiting entries of a results journal to the meet database again and reports each
 * outcome on out and each problem on err. Before any database work it reads the journal and stops
 * if the journal cannot be read or nothing waits. Next it builds the database settings, loads the
 * competitions both to test the link and to choose one, and builds a ResultsIntake and an
 * IntakeStore over the same choice, database and journal. It then hands them to resendJournal and
 * prints that run's results. The three constants below are the only exit values.
 */
#include "app/journalcommand.h"

#include "database/meetcatalog.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "journal/journalresend.h"
#include "journal/resultsjournal.h"
#include "results/intakestore.h"
#include "results/resultsintake.h"

#include <algorithm>

namespace {

// kUsageOrFile also covers a run that fails to read the journal after the database was reached.
constexpr int kAllStored = 0;
constexpr int kNotAllStored = 1;
constexpr int kUsageOrFile = 2;

// With event 5, round 1, heat 3 and the name "100 free", this gives "event 5 round 1 heat 3 (100
// free)"; an empty name leaves out the part in brackets.
QString heatText(const ResendOutcome &outcome)
{
    QString text = QStringLiteral("event %1 round %2 heat %3")
                       .arg(outcome.heat.eventNumber)
                       .arg(outcome.heat.roundNumber)
                       .arg(outcome.heat.heatNumber);
    if (!outcome.eventName.isEmpty())
        text += QStringLiteral(" (%1)").arg(outcome.eventName);
    return text;
}

} // namespace

int resendJournalCommand(const BridgeOptions &options, QTextStream &out, QTextStream &err)
{
    ResultsJournal journal(options.resultsJournalPath);
    const JournalReading reading = readResultsJournal(journal.path());
    // A journal that cannot be read ends the command before any link to the database is tried.
    if (reading.status != JournalReading::Status::Read) {
        err << "hytekbridge: " << reading.error << Qt::endl;
        return kUsageOrFile;
    }
    // When nothing waits, the database is never opened. Superseded entries are only counted here
    // and are never resent by this command.
    if (reading.waitingCount() == 0) {
        out << "nothing waits in " << journal.path();
        if (const int superseded = reading.supersededCount())
            out << " (" << superseded
                << (superseded == 1 ? " superseded entry" : " superseded entries")
                << ": pick one in the window or on the status page to store it all the same)";
        out << Qt::endl;
        return kAllStored;
    }

    DatabaseSettings settings = options.database;
    // A host given to the command replaces the settings' host; a port is taken only together with
    // such a host and only when it is above zero.
    if (!options.databaseHost.isEmpty()) {
        settings.hostName = options.databaseHost;
        if (options.databasePort > 0)
            settings.port = options.databasePort;
    }
    MeetDatabase db(settings);
    // No value means the database could not be reached. The link error is folded onto one line for
    // err.
    const std::optional<QList<IdName>> competitions = loadCompetitions(db);
    if (!competitions) {
        err << "hytekbridge: meet database unavailable: " << db.linkError().simplified()
            << Qt::endl;
        return kNotAllStored;
    }
    // competitionId 0 means none was given, so the first listed competition is taken. With an
    // empty list it stays 0, and the check below reports that no competitions are listed.
    int competition = options.competitionId;
    if (competition == 0 && !competitions->isEmpty())
        competition = competitions->first().id;
    const bool listed = std::any_of(competitions->cbegin(), competitions->cend(),
                                    [&](const IdName &entry) { return entry.id == competition; });
    if (!listed) {
        err << "hytekbridge: "
            << (competition == 0
                    ? QStringLiteral("the meet database lists no competitions")
                    : QStringLiteral("competition %1 is not in the meet database").arg(competition))
            << Qt::endl;
        return kUsageOrFile;
    }

    MeetChoice choice(competition, 0);
    ResultsIntake intake(choice, db, journal);
    // A one-shot command waits as long as the database takes over each entry.
    IntakeStore store(choice, db, intake, IntakeStore::Limit::None);
    // The callback only tells err who holds the journal; the waiting itself happens inside
    // resendJournal.
    const ResendRun run =
        resendJournal(store, journal, competition, {}, [&](const QString &holder) {
            err << "hytekbridge: " << journal.path() << " is being sent again by " << holder
                << "; waiting for it to end" << Qt::endl;
        });
    if (!run.isRead()) {
        err << "hytekbridge: " << run.error << Qt::endl;
        return kUsageOrFile;
    }
    // Superseded entries are printed first with their reason and are counted neither as stored nor
    // in the total.
    for (const ResendOutcome &outcome : run.superseded)
        out << outcome.entryTime << ' ' << outcome.code << ' ' << heatText(outcome) << ": "
            << outcome.reason << Qt::endl;
    for (const ResendOutcome &outcome : run.outcomes) {
        out << outcome.entryTime << ' ' << outcome.code << ' ' << heatText(outcome) << ": ";
        if (outcome.stored)
            out << "stored in competition " << outcome.competition
                << (outcome.reason.isEmpty() ? QString() : QStringLiteral("; ") + outcome.reason);
        else
            out << "failed again: " << outcome.reason;
        out << Qt::endl;
        // An outcome that could not be written back to the journal is reported on err but does not
        // change the exit status.
        if (!outcome.recorded)
            err << "hytekbridge: the outcome could not be written to " << journal.path()
                << Qt::endl;
    }
    // For example, "3 of 4 stored". When every outcome went to the chosen competition 12, " in
    // competition 12" follows. If any outcome went elsewhere, that suffix is left off. An empty
    // outcome list also gets the suffix, because all_of is true on no elements.
    out << run.storedCount() << " of " << run.outcomes.size() << " stored";
    // Each entry goes to the competition it names; older ones to the one chosen here.
    const bool oneCompetition =
        std::all_of(run.outcomes.cbegin(), run.outcomes.cend(), [&](const ResendOutcome &outcome) {
            return outcome.competition == competition;
        });
    if (oneCompetition)
        out << " in competition " << competition;
    out << Qt::endl;
    return run.allStored() ? kAllStored : kNotAllStored;
}
