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
// rounds, half of whose disciplines are field events), 2,000 entries, 8 lanes per heat; or, in
// the large size, 490 running events (5,000 heats) and 40,000 competitors, each in one heat.
// One heat (kLongHeat) holds kLongHeatEntries entries, a long race's field, for results tables
// of that many lines. It is added as a competition of its own beside whatever the database
// holds, and removed again.
class BenchMeet
{
public:
    struct Size
    {
        int runningEvents;
        int heatsPerRunningEvent;
        int combinedEvents;
        int combinedRounds;
        int entries;
        int lanes;

        constexpr int heats() const
        {
            return runningEvents * heatsPerRunningEvent + combinedEvents * combinedRounds;
        }
    };
    static constexpr Size kStandard{90, 10, 10, 10, 2000, 8};
    static constexpr Size kLarge{490, 10, 10, 10, 40000, 8};

    // The standard size, as the benchmarks have always used it.
    static constexpr int kRunningEvents = kStandard.runningEvents;
    static constexpr int kHeatsPerRunningEvent = kStandard.heatsPerRunningEvent;
    static constexpr int kCombinedEvents = kStandard.combinedEvents;
    static constexpr int kCombinedRounds = kStandard.combinedRounds;
    static constexpr int kEntries = kStandard.entries;
    static constexpr int kLanes = kStandard.lanes;

    // Event 50, round 1, heat 6: a running heat beside the one the benchmarks ask about most
    // (heat 5), in both sizes.
    static constexpr int kLongHeatEvent = 50;
    static constexpr int kLongHeatNumber = 6;
    static constexpr int kLongHeatEntries = 40;

    // The connection must stay the same from create() to remove(): the ids live in a temporary
    // table of its session.
    explicit BenchMeet(MeetDatabase &db, Size size = kStandard) : db(db), size(size) {}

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
    Size size;
    int competition = 0;
    QString lastError;
    QStringList cleanup;
};
