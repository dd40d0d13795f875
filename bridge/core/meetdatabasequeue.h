#pragma once

#include "database/meetcontext.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QStringList>

struct DatabaseSettings;

// What the core hands to the meet database's side: requests to answer, lists to load, a server to
// use, journal entries to send again. Every call returns at once; the outcomes come back later,
// in the order the calls were made, as the service's signals. The real one queues the work for
// the database thread; tests put one of their own in its place to drive the routing and the
// choice from tables, without a database.
class MeetDatabaseQueue
{
public:
    virtual ~MeetDatabaseQueue() = default;

    // Answers one packet in this choice, within the request time-out from its arrival.
    virtual void answer(const QByteArray &packet, const MeetChoice &choice,
                        const QDeadlineTimer &arrived) = 0;
    virtual void useServer(const DatabaseSettings &settings) = 0;
    virtual void loadCompetitions() = 0;
    virtual void loadSessions(int competitionId) = 0;
    virtual void resendJournal(const QStringList &keys, int competitionId) = 0;
};

class MeetService;

// The real one: every call is queued for the meet service on its own thread, where it is carried
// out in the order handed in; nothing here waits for it.
class QueuedMeetService final : public MeetDatabaseQueue
{
public:
    explicit QueuedMeetService(MeetService *service) : service(service) {}

    void answer(const QByteArray &packet, const MeetChoice &choice,
                const QDeadlineTimer &arrived) override;
    void useServer(const DatabaseSettings &settings) override;
    void loadCompetitions() override;
    void loadSessions(int competitionId) override;
    void resendJournal(const QStringList &keys, int competitionId) override;

private:
    template <typename Work> void post(Work work);

    MeetService *service;
};
