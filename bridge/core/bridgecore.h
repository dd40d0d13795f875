#pragma once

#include "core/bridgeoptions.h"
#include "database/databasesettings.h"
#include "database/idnamelistmodel.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "results/journalresend.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QQueue>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>

class HytekDispatcher;
class LynxExchange;
class LineLink;
class MeetService;
class NetworkLine;
class QAbstractItemModel;
class SerialLine;
class ServerDiscovery;

// Everything the bridge does, with or without a window: the line to the timing software, the meet
// database behind it, the results intake and server discovery. It owns the start-up sequence and
// the choice of server, competition and session; the window and the headless program are views of
// it that learn what happens from its signals and hand it the operator's choices.
class BridgeCore : public QObject
{
    Q_OBJECT

public:
    explicit BridgeCore(const BridgeOptions &options, QObject *parent = nullptr);
    ~BridgeCore() override;

    // Start-up, once: opens the first port (or starts the network line), runs a discovery round
    // and, when the command line names a database server, uses it and loads its competitions.
    void start();

    int challengeExponent() const { return exponent; }

    // The ports to offer: the one named on the command line first, then the system's own. A
    // network line is the only entry, named for what it is ("TCP to 10.0.0.20:4001").
    QStringList portNames() const;
    // The operator's choice of port; the outcome arrives as lineStateChanged. A network line
    // offers no choice.
    void openPort(const QString &portName);
    QString lineDescription() const;
    bool isLineOpen() const;

    // Whether discovery rounds run at all.
    bool discoversServers() const { return options.discovery; }

    // The servers that discovery found, for a view; rows in ascending address order.
    QAbstractItemModel *serverList() const;
    // The operator's choice of server: a row of serverList. Choosing the server in use already
    // changes nothing.
    void chooseServerAt(int row);
    // A discovery round, unless discovery is switched off.
    void discoverServers();
    // The discovery socket's readiness and end of a round, for the window's slots.
    void processPendingDatagrams();
    void freeDiscoverySocket();

    // The meet database in use: "host:port" and the database's name.
    QString databaseServer() const;
    QString databaseName() const { return database.databaseName; }
    // The login's password of the server in use (a discovery answer's, or the settings'), for a
    // view that must make sure it never shows it.
    QString databasePassword() const { return database.password; }

    // Writes the timing software's input files anew where the meet data changed (F5).
    void refreshFiles();
    // Whether the timing software's folders are served, and what keeps them from working now.
    bool exchangesFiles() const { return files != nullptr; }
    QString filesProblem() const { return lastFilesProblem; }

    // The operator's choice of competition (its sessions are loaded, all of them chosen) and of
    // session (0: all sessions).
    void chooseCompetition(int competitionId);
    void chooseSession(int sessionId);
    MeetChoice choice() const { return current; }

    // The results journal in use: --results-journal or the default file.
    QString resultsJournalPath() const;
    // Stores the journal's waiting entries (by JournalEntry::key; empty: all of them) in the
    // competition chosen now, on the database thread; the outcome arrives as journalResent.
    void resendJournal(const QStringList &keys = {});

    // One packet from the line: answered in the order packets arrive, the reply written to the
    // line the packet came on.
    void handlePacket(const QByteArray &packet);
    // Requests handed to the database and not answered yet.
    int requestsInProgress() const { return int(pending.size() + held.size()); }
    // At most this many wait for the database; the rest get their failure answer at once.
    static constexpr int kMaxWaitingRequests = 64;
    // Requests refused since start because too many were waiting.
    quint64 requestsRefused() const { return refusedCount; }
    // Writes a reply packet to the line.
    void sendReply(const QString &code, const QString &body, bool withChecksum);

Q_SIGNALS:
    void lineStateChanged(const QString &line, bool open, const QString &detail);
    // A server was chosen, by discovery, the command line or the operator; row is its row in
    // serverList, or -1 for a server named on the command line (host is then "host:port").
    void serverChosen(int row, const QString &host);
    void serverAnswered(quint32 address);
    // The lists as the view should show them, with the entry that is chosen (0: none).
    void competitionsLoaded(const QList<IdName> &competitions, int chosenId);
    void sessionsLoaded(const QList<IdName> &sessions, int chosenId);
    void requestAnswered(const QString &code, qint64 milliseconds);
    // A results body: stored in full, or not (then journalled when journalled is true).
    void resultsHandled(const QString &code, quint32 event, quint32 round, quint32 heat,
                        bool stored, const QString &reason, bool journalled);
    void databaseLinkChanged(bool up, const QString &error);
    // The meet database in use changed (server "host:port" and database name); whether it can be
    // reached follows as databaseLinkChanged.
    void databaseChosen(const QString &server, const QString &name);
    void discoveryRoundFinished(int serversAnswered);
    void journalResent(const ResendRun &run);
    // A folder of the timing software's files stopped or started working; empty: all well.
    void filesProblemChanged(const QString &problem);

private:
    struct PendingRequest
    {
        quint64 connection = 0;
        QElapsedTimer since;
    };

    struct HeldPacket
    {
        QByteArray bytes;
        quint64 connection = 0;
        QElapsedTimer since;
        QDeadlineTimer arrived;
    };

    CodeSet codeSet() const { return options.codeSet.value_or(CodeSet::Latin1); }
    template <typename Work> void post(Work work);
    void dispatch(const HeldPacket &packet);
    void refuse(const QByteArray &packet);
    // Answers a packet on this thread with the answers that need no database (or none), and
    // tells the views how long it took.
    void answerHere(const QByteArray &packet);
    void refuseResults(const QString &body, bool fromFinishLynx);
    void settleChoice();
    // Tells the file exchange what the files are for now.
    void choiceChanged();
    void useServer(quint32 address);
    void useDatabase(const DatabaseSettings &settings);
    void loadSessions(int competitionId);
    void reloadPendingLists();
    void onAnswered(const QString &code, const QByteArray &reply);
    void onCompetitionsLoaded(const QList<IdName> &competitions, bool ok);
    void onSessionsLoaded(int competitionId, const QList<IdName> &sessions, bool ok);

    BridgeOptions options;
    // The settings of the server in use: the process's settings with the chosen server's
    // address and login.
    DatabaseSettings database;
    int exponent = 1;
    LineLink *line = nullptr;
    // One of the two is the line; the other stays null.
    SerialLine *serialLine = nullptr;
    NetworkLine *networkLine = nullptr;
    ServerDiscovery *discovery = nullptr;
    MeetService *service = nullptr;
    // Answers the requests that need no database (who-are-you, ping, date and time) right here.
    class NoMeet;
    std::unique_ptr<NoMeet> noMeet;
    std::unique_ptr<HytekDispatcher> localDispatcher;
    std::optional<quint32> usedServerAddress;
    bool serverFixed = false; // the command line named the server
    MeetChoice current;
    // The database work runs on a thread of its own, so that a statement waiting for the server
    // never holds up the window or the line.
    // On the heap: a thread that does not end when the bridge quits is left to run out, never
    // destroyed while it runs.
    QThread *databaseThread = new QThread;
    std::shared_ptr<MeetDatabase::Stopper> serviceStopper;
    static constexpr int kQuitWaitMs = 400;
    // Lists that could not be loaded because the server was away are loaded again as soon as it
    // is back, without the operator.
    bool competitionsPending = false;
    bool sessionsPending = false;
    QTimer reloadTimer;
    // The timing software's file exchange, when folders are given: a thread and a database
    // connection of its own, so that a big meet's files never hold up the line.
    QThread *filesThread = new QThread;
    std::shared_ptr<MeetDatabase::Stopper> filesStopper;
    LynxExchange *files = nullptr;
    QString lastFilesProblem;
    // From a server switch until its competition and session are known; packets wait meanwhile.
    bool choiceSettling = false;
    bool sessionFromOptions = false;
    QList<HeldPacket> held;
    QQueue<PendingRequest> pending;
    bool flooding = false;
    quint64 refusedCount = 0;
};
