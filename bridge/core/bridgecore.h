#pragma once

#include "core/bridgeoptions.h"
#include "core/requestrouter.h"
#include "database/databasesettings.h"
#include "database/idnamelistmodel.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "database/serverrole.h"
#include "journal/journalresend.h"
#include "results/resultsreport.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <memory>

class JournalWatcher;
class LynxExchange;
class LineLink;
class MeetSelection;
class MeetService;
class MeetDatabaseQueue;
class NetworkLine;
class QAbstractItemModel;
class SerialLine;
class ServerDiscovery;
struct ServerLogin;
class WorkerThreads;

// Everything the bridge does, with or without a window: the line to the timing software, the meet
// database behind it on a thread of its own, the timing software's files on another (both run
// by WorkerThreads), server discovery and the results journal's watcher. It owns the start-up
// sequence and wires the parts together: the line's packets go through the RequestRouter, the
// choice of server, competition and session is the MeetSelection's, and both reach the database
// thread through MeetDatabaseQueue. The window, the headless program and the status page are
// views of it that learn what happens from its signals and hand it the operator's choices.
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
    // The logins' passwords, the settings' and the server's in use (a discovery answer's), for a
    // view that must make sure it never shows them.
    QStringList databasePasswords() const { return {options.database.password, database.password}; }

    // Writes the timing software's input files anew where the meet data changed (F5).
    void refreshFiles();
    // Whether the timing software's folders are served, and what keeps them from working now.
    bool exchangesFiles() const { return files != nullptr; }
    QString filesProblem() const { return lastFilesProblem; }

    // The operator's choice of competition (its sessions are loaded, all of them chosen) and of
    // session (0: all sessions).
    void chooseCompetition(int competitionId);
    void chooseSession(int sessionId);

    // The results journal in use (--results-journal or the default file), as its one watcher
    // keeps it: what every view shows of it.
    QString resultsJournalPath() const;
    JournalWatcher &journal() const { return *journalWatcher; }
    // Stores the journal's waiting entries (by JournalEntry::key; empty: all of them) on the
    // database thread, by the journal's rules with the competition chosen now; the outcome
    // arrives as journalResent.
    void resendJournal(const QStringList &keys = {});

    // One packet from the line: answered in the order packets arrive, the reply written to the
    // line the packet came on.
    void handlePacket(const QByteArray &packet);
    // Requests handed to the database and not answered yet.
    int requestsInProgress() const;
    // At most this many wait for the database; the rest get their failure answer at once.
    static constexpr int kMaxWaitingRequests = RequestRouter::kMaxWaitingRequests;
    // Requests refused since start because too many were waiting.
    quint64 requestsRefused() const;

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
    void resultsHandled(const ResultsReport &report);
    void databaseLinkChanged(bool up, const QString &error);
    // Which of the meet database's servers is in use ("host:port"; empty while none), and whether
    // it accepts writes: a standby serves start lists while results wait in the journal.
    void databaseServerInUse(const QString &server, bool acceptsWrites);
    // The meet database in use changed (server "host:port" and database name); whether it can be
    // reached follows as databaseLinkChanged.
    void databaseChosen(const QString &server, const QString &name);
    void discoveryRoundFinished(int serversAnswered);
    void journalResent(const ResendRun &run);
    // A folder of the timing software's files stopped or started working; empty: all well.
    void filesProblemChanged(const QString &problem);

private:
    CodeSet codeSet() const { return options.codeSet.value_or(CodeSet::Latin1); }
    // Tells the file exchange what the files are for now.
    void tellFiles(const MeetChoice &choice);
    void useServer(quint32 address);
    void useDatabase(const DatabaseSettings &settings);
    // The settings for a discovered server: its login, and as the list of servers the server
    // itself first, then the other discovered servers of the same database cluster (its primary
    // and standbys), so that the one that accepts writes is written to.
    DatabaseSettings discoveredSettings(quint32 address) const;
    // The bridge's database settings with a discovered server's address and login.
    DatabaseSettings loginSettings(const ServerLogin &login) const;
    // Asks a discovered server, aside, whether it is a standby and which cluster it belongs to.
    void askRole(quint32 address);
    void roleKnown(quint32 address, const ServerRole &role);

    BridgeOptions options;
    // What the discovered servers said they are, and the discovered server in use (0: none).
    QHash<quint32, ServerRole> serverRoles;
    quint32 discoveredInUse = 0;
    // The settings of the server in use: the process's settings with the chosen server's
    // address and login.
    DatabaseSettings database;
    int exponent = 1;
    LineLink *line = nullptr;
    // One of the two is the line; the other stays null.
    SerialLine *serialLine = nullptr;
    NetworkLine *networkLine = nullptr;
    ServerDiscovery *discovery = nullptr;
    JournalWatcher *journalWatcher = nullptr;
    // Both live on worker threads; the objects are the threads' to delete.
    MeetService *service = nullptr;
    // The timing software's file exchange, when folders are given.
    LynxExchange *files = nullptr;
    std::unique_ptr<MeetDatabaseQueue> meetQueue;
    MeetSelection *selection = nullptr;
    RequestRouter *router = nullptr;
    QString lastFilesProblem;
    // Destroyed first: the threads stop before anything they report to goes.
    std::unique_ptr<WorkerThreads> workers;
};
