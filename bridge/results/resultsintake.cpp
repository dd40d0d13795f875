#include "results/resultsintake.h"

#include "database/heatlookup.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "database/meetstatements.h"
#include "journal/resultsjournal.h"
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

// The servers the settings list, "host:port" each.
QStringList listedServers(const MeetDatabase &db)
{
    QStringList texts;
    const QList<DatabaseServer> servers = db.settings().servers();
    for (const DatabaseServer &server : servers)
        texts << databaseServerText(server);
    return texts;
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

JournalPlace ResultsIntake::placeOf(const MeetChoice &choice, const MeetDatabase &db)
{
    JournalPlace place;
    place.competition = choice.competition;
    place.session = choice.session;
    place.database = db.settings().databaseName;
    const QString inUse = db.serverInUse();
    if (!inUse.isEmpty())
        place.servers << inUse;
    else
        place.servers = listedServers(db);
    return place;
}

JournalPlace ResultsIntake::databaseOf(const MeetDatabase &db)
{
    JournalPlace place = placeOf(MeetChoice(), db);
    place.servers += listedServers(db);
    place.servers.removeDuplicates();
    return place;
}

bool ResultsIntake::processResults(const QString &body, bool fromFinishLynx, const QString &origin)
{
    // Taken before the store: the choice may change while the body is being stored.
    const JournalPlace place = placeOf(choice, db);
    Report report = reportOf(body, fromFinishLynx, false);
    if (!origin.isEmpty() && !report.reason.isEmpty())
        report.reason = origin + QStringLiteral(": ") + report.reason;
    if (!report.stored)
        qCWarning(lcResults).noquote()
            << report.requestCode << "results not stored:" << report.reason;
    else if (!report.reason.isEmpty())
        qCWarning(lcResults).noquote()
            << report.requestCode << "results stored, but:" << report.reason;
    // Before the entry, if any: the heat stored now supersedes what waits for it, not this body.
    if (report.stored)
        report.superseded = journal.noteStored(report.heat, place);
    if (!report.reason.isEmpty())
        report.journalled = journal.append(report.requestCode, report.reason, body, place);
    if (listener)
        listener(report);
    return report.stored;
}

ResultsIntake::Report ResultsIntake::storeAgain(const QString &body, bool fromFinishLynx)
{
    const Report report = reportOf(body, fromFinishLynx, deliveringAgain);
    if (!report.stored)
        qCWarning(lcResults).noquote()
            << report.requestCode << "results from the journal not stored:" << report.reason;
    return report;
}

ResultsIntake::Report ResultsIntake::reportOf(const QString &body, bool fromFinishLynx, bool once)
{
    const Outcome outcome = store(body, fromFinishLynx, once);
    return Report{fromFinishLynx ? QStringLiteral("RFL") : QStringLiteral("REM"), outcome.heat,
                  outcome.stored, outcome.problems.join(QStringLiteral("; ")), false};
}

ResultsIntake::Outcome ResultsIntake::store(const QString &body, bool fromFinishLynx, bool once)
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

    // The whole body in one round trip: the heat, then for each line its participation and its
    // writes, then the notice. Each statement is a transaction of its own, so a failing one loses
    // only its own effect; each finds the heat (and a line's writes the participation) for
    // itself, so nothing is written when the heat is not there. The heat's own statement says
    // which heat it is, or that there is none.
    QVariant wind; // null: no wind measured, or none that the database could take
    if (table.windReading.kind == WindReading::Number)
        wind = table.windReading.number;
    const HeatNumbers &numbers = table.heat;
    const QVariantList heatValues{competitionId, numbers.eventNumber, numbers.roundNumber,
                                  numbers.heatNumber};
    const auto statement = [&heatValues](const char *sql, const QVariantList &values) {
        return Statement{sql, heatValues + values};
    };

    // What each statement was, in the order they go.
    enum class Role
    {
        Lookup,
        Write,
    };
    struct Sent
    {
        const ResultLine *line = nullptr;
        Role role = Role::Write;
        const char *what = "";
    };
    QList<Statement> batch{statement(meetsql::kHeat, {})};
    QList<Sent> sent{Sent()};
    for (const ResultLine &line : table.lines) {
        // A bib that is not a number matches nobody, like a bib nobody in the heat wears: the
        // result is still handed over with participation 0, and the meet database decides.
        // Nothing is looked up for it, so a lookup that cannot run does not keep it out.
        const bool byBib = line.bibNumber.has_value();
        const QVariant who = byBib ? QVariant(*line.bibNumber) : QVariant(0);
        if (byBib) {
            batch.append(statement(meetsql::kLineParticipation, {who}));
            sent.append({&line, Role::Lookup, "participation lookup"});
        }
        const char *store =
            byBib ? (once ? meetsql::kStoreResultOnce : meetsql::kStoreResult)
                  : (once ? meetsql::kStoreResultOfNobodyOnce : meetsql::kStoreResultOfNobody);
        batch.append(statement(store, {who, secondsText(line.seconds), wind, line.timingCode}));
        sent.append({&line, Role::Write, "photofinishresult"});
        if (fromFinishLynx && line.lane != 0) {
            const char *lane =
                byBib ? (once ? meetsql::kSetLaneOnce : meetsql::kSetLane)
                      : (once ? meetsql::kSetLaneOfNobodyOnce : meetsql::kSetLaneOfNobody);
            batch.append(statement(lane, {who, line.lane}));
            sent.append({&line, Role::Write, "lane update"});
        }
    }
    batch.append(statement(once ? meetsql::kResultsNoticeOnce : meetsql::kResultsNotice, {}));
    sent.append(Sent());
    // A delivery again starts from a clean note of what it wrote (for its notice).
    if (once)
        batch.prepend(Statement{meetsql::kResultsChangedReset, {}});

    // One deadline for the whole body; once the link has failed, the rest fails at once.
    const MeetDatabase::Request request(db);
    QList<SqlResult> results = db.runEach(batch, MeetDatabase::Effect::Writes);
    if (once)
        results.removeFirst();

    const SqlResult &found = results.constFirst();
    if (found.linkFailed) {
        // Refused for want of a server that accepts writes, the link still standing, or the link
        // down: the statement's own reason says which.
        outcome.problems << (found.timedOut ? notAnswered(found, false)
                                            : unavailable(found.error.isEmpty() ? db.linkError()
                                                                                : found.error));
        return outcome;
    }
    const ResolvedHeat heat = resolvedHeatFromRow(found.rows.value(0));
    if (!heat.isResolved()) {
        outcome.problems << QStringLiteral("heat not found: event %1, round %2, heat %3 in "
                                           "competition %4")
                                .arg(table.heat.eventNumber)
                                .arg(table.heat.roundNumber)
                                .arg(table.heat.heatNumber)
                                .arg(competitionId);
        return outcome;
    }
    if (table.windReading.kind == WindReading::NotANumber) {
        qCWarning(lcResults).noquote()
            << "wind text" << shown(table.wind) << "is not a number; results stored without wind";
        // The reason names no text of the body: reasons are shown on the status page, and a
        // text chosen by whoever can reach the line must not reach its readers.
        outcome.problems << QStringLiteral("the wind is not a number, stored without wind");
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
        const QString bib = line.bibNumber ? QStringLiteral("bib %1").arg(*line.bibNumber)
                                           : QStringLiteral("a bib that is not a number");
        outcome.problems << QStringLiteral("line %1 (%2): %3 failed: %4")
                                .arg(line.lineNumber)
                                .arg(bib, QLatin1String(what), result.error);
    };

    // A line whose writes all went through is stored. When one failed while the line's own
    // lookup failed too, the lookup is what kept the line out (its writes hold the same lookup,
    // so none of them stored anything): the line is reported once, as a failed lookup.
    // A link failure is reported for the first statement it struck: a lookup cut by the time
    // limit stored nothing, a write may have.
    qsizetype i = 1;
    const qsizetype noticeAt = results.size() - 1;
    while (i < noticeAt) {
        const ResultLine *line = sent.at(i).line;
        qsizetype end = i;
        while (end < noticeAt && sent.at(end).line == line)
            ++end;
        const bool lookupFailed = sent.at(i).role == Role::Lookup && !results.at(i).ok;
        bool writeFailed = false;
        for (qsizetype k = i; k < end; ++k)
            writeFailed = writeFailed || (sent.at(k).role == Role::Write && !results.at(k).ok);
        if (lookupFailed && writeFailed) {
            lineFailed(*line, sent.at(i).what, results.at(i), false);
        } else if (writeFailed) {
            for (qsizetype k = i; k < end; ++k) {
                if (sent.at(k).role == Role::Write && !results.at(k).ok)
                    lineFailed(*line, sent.at(k).what, results.at(k), true);
            }
        }
        i = end;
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
