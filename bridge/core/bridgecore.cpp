/*
 * Builds and wires the bridge's parts in the constructor, then drives start-up and the operator's
 * choices. Packets from the line go to the RequestRouter, which passes requests to the database
 * thread through the queue; MeetService's answers and list loads come back to the router and
 * MeetSelection. Each discovery answer starts a role probe on a detached thread and may pick the
 * server, and role answers can widen the server in use to its whole cluster. Every change of
 * database goes through useDatabase, which updates the file exchange, the queue and the selection
 * in that order.
 */
#include "core/bridgecore.h"

#include "core/corelog.h"
#include "core/meetdatabasequeue.h"
#include "core/meetselection.h"
#include "core/meetservice.h"
#include "core/requestrouter.h"
#include "core/workerthreads.h"
#include "discovery/challenge.h"
#include "discovery/discoveryprotocol.h"
#include "discovery/serverdiscovery.h"
#include "journal/journalwatcher.h"
#include "journal/resultsjournal.h"
#include "line/networkline.h"
#include "lynx/lynxexchange.h"
#include "serial/serialline.h"
#include "serial/serialportlistmodel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTime>

#include <thread>

// The challenge exponent is drawn from the seconds since local midnight, e.g. 08:00:00 gives
// 28800.
BridgeCore::BridgeCore(const BridgeOptions &options, QObject *parent)
    : QObject(parent), options(options), database(options.database),
      exponent(drawChallengeExponent(QTime(0, 0, 0, 0).secsTo(QTime::currentTime()))),
      workers(std::make_unique<WorkerThreads>())
{
    // When createNetworkLine gives a line it is used; otherwise a serial line is made, opened
    // later by start or openPort.
    networkLine = createNetworkLine(options.network, this);
    if (networkLine)
        line = networkLine;
    else
        line = serialLine = new SerialLine(this);
    // The description is read when the signal fires, so each state change carries the line's
    // current description.
    connect(line, &LineLink::stateChanged, this, [this](bool open, const QString &detail) {
        Q_EMIT lineStateChanged(line->description(), open, detail);
    });

    journalWatcher = new JournalWatcher(resultsJournalPath(), this);
    // Told before any view: by the time a view hears of a body or a resend, the count is current.
    connect(this, &BridgeCore::resultsHandled, journalWatcher, [this](const ResultsReport &report) {
        // Entries it superseded no longer wait: read again (rarely: a heat stored in full while
        // an older body for it waited).
        if (report.superseded)
            journalWatcher->reread();
        else if (report.journalled)
            journalWatcher->bodyJournalled();
    });
    // A resend changes which entries wait, so the watcher reads the whole journal again.
    connect(this, &BridgeCore::journalResent, journalWatcher, &JournalWatcher::reread);

    // The service starts from the settings as they are now; later server choices reach it through
    // meetQueue.
    service = new MeetService(database, options.resultsJournalPath, codeSet());
    workers->runDatabase(service, service->databaseStopper());
    meetQueue = std::make_unique<QueuedMeetService>(service);

    MeetSelection::Wanted wanted;
    wanted.competition = options.competitionId;
    wanted.session = options.sessionId;
    selection = new MeetSelection(*meetQueue, wanted, database.retryIntervalMs, this);
    // The lambda asks the selection at each use, so the router always sees the current competition
    // and session, not a copy taken here.
    router = new RequestRouter(
        *line, *meetQueue, [this] { return selection->choice(); }, codeSet(),
        options.resultsJournalPath, this);
    connect(line, &LineLink::packetReceived, router, &RequestRouter::handlePacket);
    connect(router, &RequestRouter::requestAnswered, this, &BridgeCore::requestAnswered);
    connect(router, &RequestRouter::resultsHandled, this, &BridgeCore::resultsHandled);
    // While the selection settles, the router is held, and it is released once settling ends.
    connect(selection, &MeetSelection::settlingChanged, router, [this](bool settling) {
        if (settling)
            router->hold();
        else
            router->release();
    });
    connect(selection, &MeetSelection::choiceChanged, this, &BridgeCore::tellFiles);
    connect(selection, &MeetSelection::competitionsLoaded, this, &BridgeCore::competitionsLoaded);
    connect(selection, &MeetSelection::sessionsLoaded, this, &BridgeCore::sessionsLoaded);

    connect(service, &MeetService::answered, router, &RequestRouter::onAnswered);
    connect(service, &MeetService::competitionsLoaded, selection,
            &MeetSelection::onCompetitionsLoaded);
    connect(service, &MeetService::sessionsLoaded, selection, &MeetSelection::onSessionsLoaded);
    connect(service, &MeetService::resultsHandled, this, &BridgeCore::resultsHandled);
    connect(service, &MeetService::journalResent, this, &BridgeCore::journalResent);
    connect(service, &MeetService::databaseLinkChanged, this,
            [this](bool up, const QString &error) {
                // The selection reloads its pending lists before the views hear that the link is
                // up.
                if (up)
                    selection->reloadPendingLists();
                Q_EMIT databaseLinkChanged(up, error);
            });
    connect(service, &MeetService::databaseServerInUse, this, &BridgeCore::databaseServerInUse);
    // The file exchange exists only when an input or output folder is given; otherwise files stays
    // null and every later files call is skipped.
    if (!options.lynxInput.isEmpty() || !options.lynxOutput.isEmpty()) {
        LynxExchange::Setup setup;
        setup.inputFolder = options.lynxInput;
        setup.outputFolder = options.lynxOutput;
        // Without a configured Lynx code set, single-byte files are used.
        setup.codeSet = options.lynxCodeSet.value_or(LynxCodeSet::SingleByte);
        // The Windows code page that goes with the line's code set; Latin-1's is 1252, of which
        // it is the printable part.
        setup.singleByte = codeSet() == CodeSet::Latin1 ? CodeSet::Windows1252 : codeSet();
        setup.journalPath = options.resultsJournalPath;
        setup.ledgerPath = options.lynxLedger;
        // The exchange gets its own copy of the current settings; later changes reach it through
        // useDatabase.
        files = new LynxExchange(database, setup);
        workers->runFiles(files, files->databaseStopper());
        connect(files, &LynxExchange::resultsHandled, this, &BridgeCore::resultsHandled);
        connect(files, &LynxExchange::folderProblemChanged, this, [this](const QString &problem) {
            // Kept so that a view built later can read the current problem through filesProblem.
            lastFilesProblem = problem;
            Q_EMIT filesProblemChanged(problem);
        });
    }

    discovery = new ServerDiscovery(exponent, this);
    connect(discovery, &ServerDiscovery::serverAnswered, this, [this](quint32 address) {
        Q_EMIT serverAnswered(address);
        // Every server that answers has its role asked, whether or not it is used.
        askRole(address);
        // The first server to answer is used, unless the operator named one.
        if (selection->takesDiscoveredServer())
            useServer(address);
    });
    connect(discovery, &ServerDiscovery::roundFinished, this, &BridgeCore::discoveryRoundFinished);
}

// The worker threads stop first (WorkerThreads), never waiting long for the database.
BridgeCore::~BridgeCore() = default;

// Files are started first, queued to their thread. Then the first entry of portNames is opened,
// discovery runs, and a server named on the command line is fixed in the selection before its
// settings are used; roleKnown also leaves such a server alone.
void BridgeCore::start()
{
    if (files)
        QMetaObject::invokeMethod(files, &LynxExchange::start, Qt::QueuedConnection);
    const QStringList ports = portNames();
    if (networkLine)
        networkLine->start();
    else if (ports.isEmpty())
        qCWarning(lcCore) << "no serial port: give one with --port";
    else
        openPort(ports.first());

    discoverServers();

    if (!options.databaseHost.isEmpty()) {
        selection->fixServer();
        DatabaseSettings chosen = database;
        chosen.hostName = options.databaseHost;
        // A port of 0 or less keeps the settings' own port.
        if (options.databasePort > 0)
            chosen.port = options.databasePort;
        Q_EMIT serverChosen(-1, chosen.serversText());
        qCInfo(lcCore).noquote() << "using the meet database on" << chosen.serversText();
        useDatabase(chosen);
    }
}

// Example: system ports COM1 and COM3 with --port COM3 give COM3, COM1. removeAll keeps the named
// port from appearing twice. With listing off, only the named port is offered, and nothing if none
// is named.
QStringList BridgeCore::portNames() const
{
    if (networkLine)
        return {networkLine->description()};
    QStringList ports;
    if (options.listSystemPorts)
        ports = SerialPortListModel::enumeratePorts();
    if (!options.firstPort.isEmpty()) {
        ports.removeAll(options.firstPort);
        ports.prepend(options.firstPort);
    }
    return ports;
}

void BridgeCore::openPort(const QString &portName)
{
    if (serialLine)
        serialLine->open(portName);
}

QString BridgeCore::lineDescription() const
{
    return line->description();
}

bool BridgeCore::isLineOpen() const
{
    return line->isOpen();
}

QAbstractItemModel *BridgeCore::serverList() const
{
    return &discovery->model();
}

void BridgeCore::chooseServerAt(int row)
{
    // Rows outside the model are ignored, so a stale row from a view picks nothing.
    if (row < 0 || row >= discovery->model().rowCount())
        return;
    useServer(discovery->model().keyAt(row));
}

void BridgeCore::useServer(quint32 address)
{
    // When the selection refuses the pick, nothing is emitted or changed.
    if (!selection->pickServer(address))
        return;
    const ServerLogin login = serverLogin(address, discovery->model().recordFor(address));
    Q_EMIT serverChosen(discovery->model().rowOf(address), login.host);
    qCInfo(lcCore).noquote() << "switching the meet database to" << login.host << "port"
                             << login.port;
    // Recorded before useDatabase, so that later role answers can rebuild this server's cluster
    // list.
    discoveredInUse = address;
    useDatabase(discoveredSettings(address));
}

DatabaseSettings BridgeCore::loginSettings(const ServerLogin &login) const
{
    DatabaseSettings settings = database;
    settings.hostName = login.host;
    settings.port = login.port;
    settings.userName = login.user;
    settings.password = login.password;
    settings.databaseName = login.database;
    return settings;
}

// A server whose role is not known yet has an empty cluster identifier in the default ServerRole,
// so it gets only its own address. Example: in-use server A and server B report the same cluster
// and have the same user, password and database, so the host list is A then B, with spaces
// removed; a member with another login is left out.
DatabaseSettings BridgeCore::discoveredSettings(quint32 address) const
{
    const ServerLogin login = serverLogin(address, discovery->model().recordFor(address));
    DatabaseSettings chosen = loginSettings(login);
    const QString cluster = serverRoles.value(address).systemIdentifier;
    if (cluster.isEmpty())
        return chosen;
    QList<DatabaseServer> servers{{login.host, login.port}};
    for (auto role = serverRoles.cbegin(); role != serverRoles.cend(); ++role) {
        if (role.key() == address || role->systemIdentifier != cluster)
            continue;
        const ServerLogin other = serverLogin(role.key(), discovery->model().recordFor(role.key()));
        // One login for all of them: a standby is a copy of its primary, roles and all.
        if (other.user == login.user && other.password == login.password &&
            other.database == login.database)
            servers.append({other.host, other.port});
    }
    chosen.hostName = databaseServersText(servers).remove(QLatin1Char(' '));
    return chosen;
}

void BridgeCore::askRole(quint32 address)
{
    // The address and settings are captured by value, so the thread reads nothing of this object;
    // the bound passed to askServerRole limits the probe.
    const DatabaseSettings settings =
        loginSettings(serverLogin(address, discovery->model().recordFor(address)));
    // On a thread of its own: a server that answers discovery but not its database port must not
    // hold up the window or the line. The answer comes back on this object's thread, if it is
    // still there.
    QPointer<BridgeCore> self(this);
    std::thread([self, address, settings] {
        const ServerRole role = askServerRole(settings, 2000);
        // The answer is posted to the application object, so it runs on that object's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, address, role] {
                if (self)
                    self->roleKnown(address, role);
            },
            Qt::QueuedConnection);
    }).detach();
}

void BridgeCore::roleKnown(quint32 address, const ServerRole &role)
{
    // Stored even when the server did not answer, so a standby mark is cleared for a silent
    // server.
    serverRoles.insert(address, role);
    discovery->model().setStandby(address, role.answered && role.standby);
    if (role.answered)
        qCInfo(lcCore).noquote() << "discovered meet database server" << ipv4Text(address)
                                 << (role.standby ? "is a standby (in recovery): reads only"
                                                  : "accepts writes");
    // The server in use may have company of its own cluster now: the list follows.
    if (discoveredInUse == 0 || !options.databaseHost.isEmpty())
        return;
    const DatabaseSettings settings = discoveredSettings(discoveredInUse);
    // Only a changed host list switches the database, so repeated probes with the same outcome do
    // not reconnect.
    if (settings.hostName != database.hostName)
        useDatabase(settings);
}

void BridgeCore::useDatabase(const DatabaseSettings &settings)
{
    // Updated first, so databaseChosen reports the new server.
    database = settings;
    Q_EMIT databaseChosen(databaseServer(), database.databaseName);
    if (files)
        QMetaObject::invokeMethod(
            files, [target = files, settings] { target->useDatabase(settings); },
            Qt::QueuedConnection);
    meetQueue->useServer(settings);
    selection->serverChanged();
}

QString BridgeCore::databaseServer() const
{
    return database.serversText();
}

QString BridgeCore::resultsJournalPath() const
{
    return ResultsJournal(options.resultsJournalPath).path();
}

void BridgeCore::resendJournal(const QStringList &keys)
{
    // The competition is read at the time of the call, so the resend uses the choice as it is now.
    meetQueue->resendJournal(keys, selection->choice().competition);
}

void BridgeCore::discoverServers()
{
    if (options.discovery)
        discovery->discoverServers();
}

void BridgeCore::processPendingDatagrams()
{
    discovery->processPendingDatagrams();
}

void BridgeCore::freeDiscoverySocket()
{
    discovery->onFreeSocket();
}

void BridgeCore::chooseCompetition(int competitionId)
{
    selection->chooseCompetition(competitionId);
}

void BridgeCore::chooseSession(int sessionId)
{
    selection->chooseSession(sessionId);
}

void BridgeCore::tellFiles(const MeetChoice &choice)
{
    if (!files)
        return;
    // The choice is copied into the queued lambda, because it runs later on the exchange's thread.
    QMetaObject::invokeMethod(
        files, [target = files, choice] { target->useChoice(choice.competition, choice.session); },
        Qt::QueuedConnection);
}

void BridgeCore::refreshFiles()
{
    if (files)
        QMetaObject::invokeMethod(files, &LynxExchange::refreshInput, Qt::QueuedConnection);
}

void BridgeCore::handlePacket(const QByteArray &packet)
{
    router->handlePacket(packet);
}

int BridgeCore::requestsInProgress() const
{
    return router->requestsInProgress();
}

quint64 BridgeCore::requestsRefused() const
{
    return router->requestsRefused();
}
