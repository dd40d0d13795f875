#include "core/meetselection.h"

#include "core/corelog.h"
#include "core/meetdatabasequeue.h"

#include <QCoreApplication>

namespace {

const IdName *findEntry(const QList<IdName> &entries, int id)
{
    for (const IdName &entry : entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

// The all-sessions entry is a text of the window, translated in its context.
QString allSessionsText()
{
    return QCoreApplication::translate("KVHytekEmulatorDialog", "<alle>");
}

} // namespace

MeetSelection::MeetSelection(MeetDatabaseQueue &meet, const Wanted &wanted, int retryIntervalMs,
                             QObject *parent)
    : QObject(parent), meet(meet), wanted(wanted)
{
    reloadTimer.setInterval(qMax(500, retryIntervalMs));
    connect(&reloadTimer, &QTimer::timeout, this, &MeetSelection::reloadPendingLists);
}

bool MeetSelection::pickServer(quint32 address)
{
    // A row that only moved in the list is no change of server.
    if (usedServer == address)
        return false;
    usedServer = address;
    return true;
}

void MeetSelection::serverChanged()
{
    competitionsPending = sessionsPending = false;
    setSettling(true);
    meet.loadCompetitions();
}

void MeetSelection::reloadPendingLists()
{
    if (competitionsPending) {
        setSettling(true);
        meet.loadCompetitions();
    } else if (sessionsPending && current.competition > 0) {
        meet.loadSessions(current.competition);
    } else {
        reloadTimer.stop();
    }
}

void MeetSelection::onCompetitionsLoaded(const QList<IdName> &competitions, bool ok)
{
    competitionsPending = !ok;
    if (!ok) {
        reloadTimer.start();
        // Until then the lists show nothing, and every request gets its answer for nothing found.
        current = MeetChoice();
        Q_EMIT competitionsLoaded({}, 0);
        Q_EMIT sessionsLoaded({}, 0);
        settle();
        return;
    }
    const IdName *competition = findEntry(competitions, wanted.competition);
    if (!competition && wanted.competition != 0)
        qCWarning(lcCore) << "competition" << wanted.competition << "is not in the list";
    if (!competition && !competitions.isEmpty())
        competition = &competitions.first();
    if (!competition)
        qCWarning(lcCore) << "the meet database lists no competitions";
    current = MeetChoice(competition ? competition->id : 0, 0);
    Q_EMIT competitionsLoaded(competitions, current.competition);
    // Reloaded in any case, also when the same competition stays chosen. The command line's
    // session counts for this first list of sessions, not after the operator chose another
    // competition.
    sessionFromOptions = true;
    if (current.competition > 0) {
        meet.loadSessions(current.competition);
    } else {
        Q_EMIT sessionsLoaded({}, 0);
        settle();
    }
}

void MeetSelection::chooseCompetition(int competitionId)
{
    current = MeetChoice(competitionId, 0);
    qCInfo(lcCore) << "competition" << competitionId << "chosen";
    if (competitionId > 0) {
        meet.loadSessions(competitionId);
    } else {
        Q_EMIT sessionsLoaded({}, 0);
        Q_EMIT choiceChanged(current);
    }
}

void MeetSelection::onSessionsLoaded(int competitionId, const QList<IdName> &sessions, bool ok)
{
    // The answer to an earlier choice that the operator has changed since.
    if (competitionId != current.competition)
        return;
    sessionsPending = !ok;
    if (!ok)
        reloadTimer.start();
    const QList<IdName> listed = QList<IdName>{{0, allSessionsText()}} + sessions;
    const int wantedSession = sessionFromOptions ? wanted.session : 0;
    sessionFromOptions = false;
    const IdName *session = wantedSession != 0 ? findEntry(sessions, wantedSession) : nullptr;
    if (!session && wantedSession != 0)
        qCWarning(lcCore) << "session" << wantedSession << "is not in the list";
    current.session = session ? session->id : 0;
    qCInfo(lcCore).noquote() << "answering for competition" << current.competition << "and"
                             << (session ? QStringLiteral("session ") + session->name
                                         : QStringLiteral("all sessions"));
    Q_EMIT sessionsLoaded(listed, current.session);
    settle();
}

void MeetSelection::chooseSession(int sessionId)
{
    current.session = sessionId;
    Q_EMIT choiceChanged(current);
}

void MeetSelection::settle()
{
    Q_EMIT choiceChanged(current);
    setSettling(false);
}

void MeetSelection::setSettling(bool on)
{
    if (settling == on)
        return;
    settling = on;
    Q_EMIT settlingChanged(on);
}
