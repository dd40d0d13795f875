#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

struct MeetDbEnv;

// The benchmark's own connection to the meet database, for setting up its meets and timing the
// link; the bridge's answers go through their own client. Not open when the server is not there.
QSqlDatabase openBenchConnection(const MeetDbEnv &env, const QString &host, int port);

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

    explicit BenchMeet(QSqlDatabase &db) : db(db) {}

    // False with error() set when a statement failed; what was created is removed again.
    bool create();
    // Deletes the competition and every row created for it.
    void remove();

    int competitionId() const { return competition; }
    // The event type of one of the combined events' disciplines (a field event).
    int fieldDisciplineType();
    QString error() const { return lastError; }

private:
    bool exec(const QString &sql);
    int number(const QString &sql);

    QSqlDatabase &db;
    int competition = 0;
    QString lastError;
    QStringList cleanup;
};
