#pragma once

#include "database/idnamelistmodel.h"
#include "database/meetcontext.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <optional>

class MeetDatabaseQueue;

// What the bridge answers for: the server, the competition and the session. The first server
// discovery finds is used unless the operator named one; a new server's competitions are loaded,
// the one the command line asks for (or the first) chosen and its sessions loaded, and until then
// the choice is settling (requests wait for it). Lists that could not be loaded because the server
// was away are loaded again, by a timer and as soon as the link is back, without the operator.
class MeetSelection : public QObject
{
    Q_OBJECT

public:
    struct Wanted
    {
        int competition = 0; // 0: the first in the list
        int session = 0;     // 0: all; counts for the first list of sessions only
    };

    MeetSelection(MeetDatabaseQueue &meet, const Wanted &wanted, int retryIntervalMs,
                  QObject *parent = nullptr);

    MeetChoice choice() const { return current; }
    bool isSettling() const { return settling; }

    // The operator named the server: discovery's answers no longer switch it.
    void fixServer() { serverFixed = true; }
    // Whether a server that discovery found should be used: only the first, and only when no
    // server was named.
    bool takesDiscoveredServer() const { return !serverFixed && !usedServer; }
    // The operator (or discovery) picked this server: false when it is the one in use already.
    bool pickServer(quint32 address);

    // A new server (or login) is in use: its lists are loaded afresh, and the choice settles anew.
    void serverChanged();
    // The operator's choice of competition (its sessions are loaded, all of them chosen) and of
    // session (0: all sessions).
    void chooseCompetition(int competitionId);
    void chooseSession(int sessionId);
    // Loads the lists that could not be loaded, if any.
    void reloadPendingLists();

    // The meet database's answers.
    void onCompetitionsLoaded(const QList<IdName> &competitions, bool ok);
    void onSessionsLoaded(int competitionId, const QList<IdName> &sessions, bool ok);

Q_SIGNALS:
    // The lists as a view should show them, with the entry that is chosen (0: none).
    void competitionsLoaded(const QList<IdName> &competitions, int chosenId);
    void sessionsLoaded(const QList<IdName> &sessions, int chosenId);
    // The choice settled, or the operator changed it: what the timing software's files are
    // written for.
    void choiceChanged(const MeetChoice &choice);
    // A new server's choice began to settle, or has settled.
    void settlingChanged(bool settling);

private:
    void settle();
    void setSettling(bool on);

    MeetDatabaseQueue &meet;
    Wanted wanted;
    MeetChoice current;
    std::optional<quint32> usedServer;
    bool serverFixed = false;
    bool settling = false;
    bool sessionFromOptions = false;
    bool competitionsPending = false;
    bool sessionsPending = false;
    QTimer reloadTimer;
};
