#include "core/meetdatabasequeue.h"

#include "core/meetservice.h"
#include "database/databasesettings.h"

#include <utility>

template <typename Work> void QueuedMeetService::post(Work work)
{
    // Queued, whether the service runs on this thread or on its own. The work gets the service,
    // never the core, which may be gone (quitting) while the thread still works through its
    // queue.
    MeetService *target = service;
    QMetaObject::invokeMethod(
        service, [target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
}

void QueuedMeetService::answer(const QByteArray &packet, const MeetChoice &choice,
                               const QDeadlineTimer &arrived)
{
    post([packet, choice, arrived](MeetService &target) {
        target.answer(packet, choice.competition, choice.session, arrived);
    });
}

void QueuedMeetService::useServer(const DatabaseSettings &settings)
{
    post([settings](MeetService &target) { target.useServer(settings); });
}

void QueuedMeetService::loadCompetitions()
{
    post([](MeetService &target) { target.loadCompetitions(); });
}

void QueuedMeetService::loadSessions(int competitionId)
{
    post([competitionId](MeetService &target) { target.loadSessions(competitionId); });
}

void QueuedMeetService::resendJournal(const QStringList &keys, int competitionId)
{
    post([keys, competitionId](MeetService &target) { target.resendJournal(keys, competitionId); });
}
