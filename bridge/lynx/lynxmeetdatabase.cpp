/*
 * Gives the file exchange its own meet database connection and a results intake bound to it, apart
 * from the line's connection. The intake is built once over the choice member, the connection and
 * the journal. storeResults sets that choice before each call, and the intake's listener copies
 * each report into lastReport, which storeResults then returns.
 */
#include "lynx/lynxmeetdatabase.h"

#include "results/resultsintake.h"

namespace {

// The timing software does not wait for the files, so their statements may take longer than a
// request on the line may.
constexpr int kFilesTimeoutMs = 10000;

DatabaseSettings forFiles(DatabaseSettings settings)
{
    // qMax keeps a configured limit that is already longer: 3000 becomes 10000, while 20000 stays
    // 20000.
    settings.requestTimeoutMs = qMax(settings.requestTimeoutMs, kFilesTimeoutMs);
    return settings;
}

} // namespace

LynxMeetDatabase::LynxMeetDatabase(const DatabaseSettings &settings, const QString &journalPath)
    : db(std::make_unique<MeetDatabase>(forFiles(settings))), resultsJournal(journalPath)
{
    // This runs in the body, after choice, db and resultsJournal are initialised in declaration
    // order, so all three exist when the intake is built over them.
    intake = std::make_unique<ResultsIntake>(choice, *db, resultsJournal);
    intake->setListener([this](const ResultsReport &report) { lastReport = report; });
}

LynxMeetDatabase::~LynxMeetDatabase() = default;

void LynxMeetDatabase::useServer(const DatabaseSettings &settings)
{
    // A change of server keeps the longer time limit for the files.
    db->useSettings(forFiles(settings));
}

std::optional<LynxMeetData> LynxMeetDatabase::meetData(const MeetChoice &wanted)
{
    return readLynxMeetData(*db, wanted);
}

ResultsReport LynxMeetDatabase::storeResults(const QString &body, const QString &origin,
                                             const MeetChoice &wanted)
{
    // The intake works on this member, so it must hold the wanted choice before processResults
    // runs.
    choice = wanted;
    // Reset so that a call whose intake reports nothing returns an empty report, not the previous
    // file's.
    lastReport = ResultsReport();
    const MeetDatabase::Request request(*db);
    // True stores the body as an RFL body from the line is stored.
    intake->processResults(body, true, origin);
    return lastReport;
}

bool LynxMeetDatabase::journal(const QString &requestCode, const QString &reason,
                               const QString &body)
{
    return resultsJournal.append(requestCode, reason, body);
}
