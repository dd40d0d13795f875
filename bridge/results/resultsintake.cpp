#include "results/resultsintake.h"

#include "database/heatlookup.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "results/resultsjournal.h"
#include "results/resultslog.h"
#include "results/resultstable.h"

namespace {

// A text from the line as it appears in a reason: a hostile or garbled field can be long.
QString shown(const QString &text)
{
    constexpr int kLongest = 40;
    return QLatin1Char('\'') +
           (text.size() > kLongest ? text.left(kLongest) + QStringLiteral("...") : text) +
           QLatin1Char('\'');
}

// Bibs in the meet database are text; only those that are decimal digits (blanks around them
// allowed) are compared, as numbers, so that "042" matches 42 and an odd bib elsewhere in the
// database cannot make the lookup fail.
const QString kFindParticipation = QStringLiteral(
    "SELECT participations_id FROM _participants WHERE (CASE WHEN competitors_bib IS NULL OR "
    "competitors_bib !~ '^[[:space:]]*[0-9]+[[:space:]]*$' THEN 1 = 0 "
    "ELSE CAST(competitors_bib AS numeric) = ? END) AND participations_heat = ?");
const QString kStoreResult = QStringLiteral(
    "SELECT photofinishresult(CAST(? AS integer), CAST(? AS numeric), CAST(? AS numeric), "
    "CAST('hytek emulator' AS varchar), CAST(1 AS smallint), CAST(? AS varchar), 0);");
const QString kLogHeat = QStringLiteral(
    "SELECT quilloteklogheat(CAST(? AS integer), CAST('hytek emulator' AS varchar));");
const QString kSetLane =
    QStringLiteral("UPDATE participations SET laneorder = ?, initialorder = ? WHERE id = ?");
const QString kNotice =
    QStringLiteral("INSERT INTO whatishappening (type, data) VALUES ('quillotek results', ?)");

} // namespace

ResultsIntake::ResultsIntake(MeetContext &context, MeetDatabase &db, ResultsJournal &journal)
    : context(context), db(db), journal(journal)
{
}

bool ResultsIntake::processResults(const QString &body, bool fromFinishLynx)
{
    const QString code = fromFinishLynx ? QStringLiteral("RFL") : QStringLiteral("REM");
    const Outcome outcome = store(body, fromFinishLynx);
    const QString reason = outcome.problems.join(QStringLiteral("; "));

    if (!outcome.stored)
        qCWarning(lcResults).noquote() << code << "results not stored:" << reason;
    else if (!outcome.problems.isEmpty())
        qCWarning(lcResults).noquote() << code << "results stored, but:" << reason;
    bool journalled = false;
    if (!outcome.problems.isEmpty())
        journalled = journal.append(code, reason, body);
    if (listener)
        listener(Report{code, outcome.heat, outcome.stored, reason, journalled});
    return outcome.stored;
}

ResultsIntake::Outcome ResultsIntake::store(const QString &body, bool fromFinishLynx)
{
    Outcome outcome;
    const ResultsTable table = readResultsTable(body, fromFinishLynx);
    if (!table.isUsable()) {
        outcome.problems << table.problem;
        return outcome;
    }
    outcome.heat = table.heat;

    const int competitionId = context.currentCompetitionId();
    if (competitionId == 0) {
        outcome.problems << QStringLiteral("no competition is chosen");
        return outcome;
    }

    const ResolvedHeat heat = resolveHeat(db, competitionId, table.heat);
    if (!heat.isResolved()) {
        // A lookup the server failed also reads as not found; the database log says which.
        outcome.problems << QStringLiteral("heat not found: event %1, round %2, heat %3 in "
                                           "competition %4")
                                .arg(table.heat.eventNumber)
                                .arg(table.heat.roundNumber)
                                .arg(table.heat.heatNumber)
                                .arg(competitionId);
        return outcome;
    }

    QVariant wind; // null: no wind measured, or none that the database could take
    if (table.windReading.kind == WindReading::Number) {
        wind = table.windReading.number;
    } else if (table.windReading.kind == WindReading::NotANumber) {
        qCWarning(lcResults).noquote()
            << "wind text" << shown(table.wind) << "is not a number; results stored without wind";
        outcome.problems << QStringLiteral("wind text %1 is not a number, stored without wind")
                                .arg(shown(table.wind));
    }

    for (const int lineNumber : table.shortLines) {
        outcome.problems
            << QStringLiteral("line %1 has too few fields, passed over").arg(lineNumber);
    }

    bool allStatementsSucceeded = true;
    for (const ResultLine &line : table.lines) {
        if (!storeLine(line, heat.heatId, wind, fromFinishLynx, outcome))
            allStatementsSucceeded = false;
    }

    const SqlResult notice =
        db.run(kNotice, {QStringLiteral("%1;hytek emulator").arg(heat.heatId)});
    if (!notice.ok) {
        allStatementsSucceeded = false;
        outcome.problems << QStringLiteral("whatishappening notice failed: %1").arg(notice.error);
    }

    outcome.stored = allStatementsSucceeded;
    if (outcome.stored) {
        qCDebug(lcResults).noquote()
            << "results of heat" << heat.heatId << "stored," << table.lines.size() << "lines";
    }
    return outcome;
}

bool ResultsIntake::storeLine(const ResultLine &line, int heatId, const QVariant &wind,
                              bool fromFinishLynx, Outcome &outcome)
{
    bool ok = true;
    const auto failed = [&](const char *what, const SqlResult &result) {
        ok = false;
        outcome.problems << QStringLiteral("line %1 (bib %2): %3 failed: %4")
                                .arg(line.lineNumber)
                                .arg(shown(line.bib), QLatin1String(what), result.error);
    };

    // A bib that is not a number matches nobody, like a bib nobody in the heat wears: the
    // result is still handed over with participation 0, and the meet database decides.
    int participationId = 0;
    if (line.bibNumber) {
        const SqlResult found = db.run(kFindParticipation, {*line.bibNumber, heatId});
        if (!found.ok)
            failed("participation lookup", found);
        participationId = found.value(0).toInt();
    }

    const SqlResult result =
        db.run(kStoreResult, {participationId, secondsText(line.seconds), wind, line.timingCode});
    if (!result.ok)
        failed("photofinishresult", result);

    const SqlResult logged = db.run(kLogHeat, {participationId});
    if (!logged.ok)
        failed("quilloteklogheat", logged);

    if (fromFinishLynx && line.lane != 0) {
        const SqlResult lane = db.run(kSetLane, {line.lane, line.lane, participationId});
        if (!lane.ok)
            failed("lane update", lane);
    }
    return ok;
}
