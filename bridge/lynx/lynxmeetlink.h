#pragma once

#include "lynx/lynxmeetdata.h"
#include "results/resultsreport.h"

#include <QString>

#include <optional>

class DatabaseSettings;
struct MeetChoice;

// What the file exchange asks of the meet database, on the files' own thread: the meet data the
// input files are written from, a results file's body stored, a body that is no results journalled,
// the server in use. The real one (LynxMeetDatabase) has a connection of its own; a test may put
// one of its own in its place to drive the exchange without a database.
class LynxMeetLink
{
public:
    virtual ~LynxMeetLink() = default;

    virtual void useServer(const DatabaseSettings &settings) = 0;
    // No value when the database could not give all of it: files half filled would replace good
    // ones.
    virtual std::optional<LynxMeetData> meetData(const MeetChoice &choice) = 0;
    // Stores a results file's body in the choice, as an RFL body from the line is stored, and
    // journals what did not reach the database; origin names the file in the reason.
    virtual ResultsReport storeResults(const QString &body, const QString &origin,
                                       const MeetChoice &choice) = 0;
    // Keeps a body that cannot be stored at all in the results journal; false when it could not
    // be written.
    virtual bool journal(const QString &requestCode, const QString &reason,
                         const QString &body) = 0;
};
