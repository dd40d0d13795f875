#pragma once

#include "database/databasesettings.h"
#include "database/idnamelistmodel.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "journal/journalresend.h"
#include "journal/resultsjournal.h"
#include "protocol/codeset.h"
#include "results/resultsreport.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class HytekDispatcher;
class IntakeStore;
class MeetAnswers;
class ResendQueue;
class ResultsIntake;

// Everything the bridge asks of the meet database on its thread: the answers to the line's
// requests, the results intake, the competition and session lists, and the journal's resends,
// which the journal's ResendQueue schedules and this service's intake stores. It is driven only
// through its slots and reports only through its signals, so the core can run it away from the
// thread that draws the window and serves the line.
class MeetService : public QObject
{
    Q_OBJECT

public:
    MeetService(const DatabaseSettings &settings, const QString &journalPath, CodeSet codeSet,
                QObject *parent = nullptr);
    ~MeetService() override;

    // Ends the database work from any thread, for quitting: the wait in progress ends at once
    // and nothing more is sent.
    std::shared_ptr<MeetDatabase::Stopper> databaseStopper() const;

public Q_SLOTS:
    // Answers one packet from the line in the choice of competition and session that held when
    // it arrived, within the request time-out from its arrival. Packets are answered in the order
    // they are handed in.
    void answer(const QByteArray &packet, int competitionId, int sessionId,
                const QDeadlineTimer &arrived);
    // Switches the meet database to another server (or login) and connects to it at once.
    void useServer(const DatabaseSettings &settings);
    void loadCompetitions();
    void loadSessions(int competitionId);
    // Stores the results journal's waiting entries (those named by keys; empty: all of them),
    // competitionId being the one chosen now, as if the timing software had sent them again: the
    // journal's ResendQueue runs them one at a time between the line's requests.
    void resendJournal(const QStringList &keys, int competitionId);

Q_SIGNALS:
    // One per packet, in the order they were handed in: reply is the whole packet to write,
    // empty when the request gets no reply; code is empty for a packet that is not one.
    void answered(const QString &code, const QByteArray &reply);
    // ok is false when the list could not be asked for (the server is away), not when it is
    // empty or the server refused the statement.
    void competitionsLoaded(const QList<IdName> &competitions, bool ok);
    void sessionsLoaded(int competitionId, const QList<IdName> &sessions, bool ok);
    void resultsHandled(const ResultsReport &report);
    void databaseLinkChanged(bool up, const QString &error);
    // The server of the settings' list that the bridge uses now ("host:port"; empty while none),
    // and whether it accepts writes (a primary) or serves reads only (a standby).
    void databaseServerInUse(const QString &server, bool acceptsWrites);
    void journalResent(const ResendRun &run);

private:
    void reportLink();
    // Once per retry interval: looks for a primary while a standby serves, and delivers what was
    // journalled while the meet database could not take it once it can.
    void watchServers();
    void deliverAfterOutage();

    std::unique_ptr<MeetDatabase> db;
    MeetChoice choice;
    ResultsJournal journal;
    std::unique_ptr<MeetAnswers> answers;
    std::unique_ptr<ResultsIntake> intake;
    std::unique_ptr<HytekDispatcher> dispatcher;
    CodeSet codeSet;
    int linkState = -1; // unknown until the first statement, then 0 (down) or 1 (up)
    std::unique_ptr<IntakeStore> resendStore;
    ResendQueue *resends = nullptr; // a child: it moves to the database thread with the service
    int resendsUnderWay = 0;        // asked for and not yet resent
    bool deliveryUnderWay = false;  // one of them is the delivery after an outage
    QTimer serverWatch;
    bool serverChosen = false;
    // Whether the journal may hold entries that wait for the database (read again before a
    // delivery; cleared when it holds none).
    bool outageEntriesMayWait = true;
    QDeadlineTimer nextDelivery{0}; // no delivery after an outage before this
    int deliveryPauseMs = 0;
    QString reportedServer;
    int reportedWrites = -1;
};
