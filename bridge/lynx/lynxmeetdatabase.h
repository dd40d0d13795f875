#pragma once

#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "journal/resultsjournal.h"
#include "lynx/lynxmeetlink.h"

#include <memory>

class ResultsIntake;

// The file exchange's own connection to the meet database, with a longer time limit than a
// request on the line has: the timing software does not wait for the files.
class LynxMeetDatabase final : public LynxMeetLink
{
public:
    LynxMeetDatabase(const DatabaseSettings &settings, const QString &journalPath);
    ~LynxMeetDatabase() override;

    // Ends the files' database work from any thread, for quitting.
    std::shared_ptr<MeetDatabase::Stopper> stopper() const { return db->stopper(); }

    void useServer(const DatabaseSettings &settings) override;
    std::optional<LynxMeetData> meetData(const MeetChoice &choice) override;
    ResultsReport storeResults(const QString &body, const QString &origin,
                               const MeetChoice &choice) override;
    bool journal(const QString &requestCode, const QString &reason, const QString &body) override;

private:
    MeetChoice choice;
    std::unique_ptr<MeetDatabase> db;
    ResultsJournal resultsJournal;
    std::unique_ptr<ResultsIntake> intake;
    ResultsReport lastReport;
};
