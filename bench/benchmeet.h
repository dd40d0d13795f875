#pragma once

#include "database/meetdatabase.h"

#include <QString>
#include <QStringList>

#include <memory>

struct MeetDbEnv;

// The benchmark's own connection to the meet database at host and port, for setting up its meets
// and timing the link, with time enough for generating a big meet; null when it does not open.
std::unique_ptr<MeetDatabase> openBenchConnection(const MeetDbEnv &env, const QString &host,
                                                  int port);

// A generated meet for measuring the answers: 90 running events of one round with 10 heats each
// and 10 combined events of 10 rounds with one heat each (1,000 heats, 100 combined-event
// rounds, half of whose disciplines are field events), 2,000 entries, 8 lanes per heat. It is
// added as a competition of its own beside whatever the database holds, and removed again.
class BenchMeet
{
public:
    static constexpr int kRunningEvents = 90;
    static constexpr int kHeatsPerRunningEvent = 10;
    static constexpr int kCombinedEvents = 10;
    static constexpr int kCombinedRounds = 10;
    static constexpr int kEntries = 2000;
    static constexpr int kLanes = 8;

    // The connection must stay the same from create() to remove(): the ids live in a temporary
    // table of its session.
    explicit BenchMeet(MeetDatabase &db) : db(db) {}

    // False with error() set when a statement failed; what was created is removed again.
    bool create();
    // Deletes the competition and every row created for it.
    void remove();

    int competitionId() const { return competition; }
    QString error() const { return lastError; }

private:
    bool exec(const QString &sql);
    int number(const QString &sql);

    MeetDatabase &db;
    int competition = 0;
    QString lastError;
    QStringList cleanup;
};
