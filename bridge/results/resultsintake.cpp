#include "results/resultsintake.h"

#include "database/heatlookup.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "database/meetstatements.h"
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

// The database could not be asked, which is not the same as a heat it does not know.
QString unavailable(const QString &why)
{
    return QStringLiteral("meet database unavailable: ") + why;
}

// A statement without an answer. When the request's time ran out on a connection that stands,
// the database was there: a write sent then may have taken effect (and may still), and the
// reason says so, so that nobody sends the body again as one that surely was not stored.
QString notAnswered(const SqlResult &result, bool writes)
{
    if (!result.timedOut)
        return unavailable(result.error);
    if (result.notSent || !writes)
        return result.error;
    return result.error + QStringLiteral("; the results may have been stored: check the heat "
                                         "before sending them again");
}

} // namespace

ResultsIntake::ResultsIntake(const MeetChoice &choice, MeetDatabase &db, ResultsJournal &journal)
    : choice(choice), db(db), journal(journal)
{
}

bool ResultsIntake::processResults(const QString &body, bool fromFinishLynx)
{
    return processResults(body, fromFinishLynx, QString());
}

bool ResultsIntake::processResults(const QString &body, bool fromFinishLynx, const QString &origin)
{
    Report report = reportOf(body, fromFinishLynx);
    if (!origin.isEmpty() && !report.reason.isEmpty())
        report.reason = origin + QStringLiteral(": ") + report.reason;
    if (!report.stored)
        qCWarning(lcResults).noquote()
            << report.requestCode << "results not stored:" << report.reason;
    else if (!report.reason.isEmpty())
        qCWarning(lcResults).noquote()
            << report.requestCode << "results stored, but:" << report.reason;
    if (!report.reason.isEmpty())
        report.journalled = journal.append(report.requestCode, report.reason, body);
    if (listener)
        listener(report);
    return report.stored;
}

ResultsIntake::Report ResultsIntake::storeAgain(const QString &body, bool fromFinishLynx)
{
    const Report report = reportOf(body, fromFinishLynx);
    if (!report.stored)
        qCWarning(lcResults).noquote()
            << report.requestCode << "results from the journal not stored:" << report.reason;
    return report;
}

ResultsIntake::Report ResultsIntake::reportOf(const QString &body, bool fromFinishLynx)
{
    const Outcome outcome = store(body, fromFinishLynx);
    return Report{fromFinishLynx ? QStringLiteral("RFL") : QStringLiteral("REM"), outcome.heat,
                  outcome.stored, outcome.problems.join(QStringLiteral("; ")), false};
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

    const int competitionId = choice.competition;
    if (competitionId == 0) {
        // With the database out of reach since start-up the competition list never came, so
        // nothing could be chosen: the operator must hear about the database, not the choice.
        if (!db.isLinkUp() && !db.linkError().isEmpty())
            outcome.problems << unavailable(db.linkError());
        else
            outcome.problems << QStringLiteral("no competition is chosen");
        return outcome;
    }

    // One deadline for the whole body; once the link has failed, the rest fails at once.
    const MeetDatabase::Request request(db);
    bool linkFailed = false;
    SqlResult lookupFailure;
    const ResolvedHeat heat =
        resolveHeat(db, competitionId, table.heat, &linkFailed, &lookupFailure);
    if (linkFailed) {
        outcome.problems << (lookupFailure.timedOut ? notAnswered(lookupFailure, false)
                                                    : unavailable(db.linkError()));
        return outcome;
    }
    if (!heat.isResolved()) {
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

    bool allStored = true;
    QString linkProblem;
    const auto lineFailed = [&](const ResultLine &line, const char *what, const SqlResult &result,
                                bool writes) {
        allStored = false;
        if (result.linkFailed) {
            if (linkProblem.isEmpty())
                linkProblem = notAnswered(result, writes);
            return;
        }
        outcome.problems << QStringLiteral("line %1 (bib %2): %3 failed: %4")
                                .arg(line.lineNumber)
                                .arg(shown(line.bib), QLatin1String(what), result.error);
    };

    // Every line's participation in one round trip. A bib that is not a number matches nobody,
    // like a bib nobody in the heat wears: the result is still handed over with participation 0,
    // and the meet database decides. A lookup that failed is another matter: the line is not
    // stored, since a result under participation 0 would be left behind once the link is back.
    QList<Statement> lookups;
    for (const ResultLine &line : table.lines) {
        if (line.bibNumber)
            lookups.append({meetsql::kParticipation, {*line.bibNumber, heat.heatId}});
    }
    const QList<SqlResult> found = db.runEach(lookups, MeetDatabase::Effect::Reads);

    // Then every write in one round trip, in the order of the lines, each taking effect on its
    // own: a failing statement loses only its own effect.
    struct Write
    {
        const ResultLine *line = nullptr;
        const char *what = "";
    };
    QList<Statement> writes;
    QList<Write> written;
    qsizetype nextLookup = 0;
    for (const ResultLine &line : table.lines) {
        int participationId = 0;
        if (line.bibNumber) {
            const SqlResult &lookup = found.at(nextLookup++);
            if (!lookup.ok) {
                lineFailed(line, "participation lookup", lookup, false);
                continue;
            }
            participationId = lookup.value(0).toInt();
        }
        writes.append({meetsql::kStoreResult,
                       {participationId, secondsText(line.seconds), wind, line.timingCode}});
        written.append({&line, "photofinishresult"});
        writes.append({meetsql::kLogHeat, {participationId}});
        written.append({&line, "quilloteklogheat"});
        if (fromFinishLynx && line.lane != 0) {
            writes.append({meetsql::kSetLane, {line.lane, participationId}});
            written.append({&line, "lane update"});
        }
    }
    writes.append(
        {meetsql::kResultsNotice, {QStringLiteral("%1;hytek emulator").arg(heat.heatId)}});

    const QList<SqlResult> results = db.runEach(writes, MeetDatabase::Effect::Writes);
    for (qsizetype i = 0; i < written.size(); ++i) {
        if (!results.at(i).ok)
            lineFailed(*written.at(i).line, written.at(i).what, results.at(i), true);
    }
    const SqlResult &notice = results.constLast();
    if (!notice.ok) {
        allStored = false;
        if (notice.linkFailed && linkProblem.isEmpty())
            linkProblem = notAnswered(notice, true);
        else if (!notice.linkFailed)
            outcome.problems
                << QStringLiteral("whatishappening notice failed: %1").arg(notice.error);
    }
    if (!linkProblem.isEmpty())
        outcome.problems.prepend(linkProblem);

    outcome.stored = allStored;
    if (outcome.stored) {
        qCDebug(lcResults).noquote()
            << "results of heat" << heat.heatId << "stored," << table.lines.size() << "lines";
    }
    return outcome;
}
