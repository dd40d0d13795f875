#include "core/bridgecore.h"

#include "core/corelog.h"
#include "core/linechoice.h"
#include "core/lynxexchange.h"
#include "core/meetservice.h"
#include "discovery/challenge.h"
#include "discovery/discoveryprotocol.h"
#include "discovery/serverdiscovery.h"
#include "line/hostandport.h"
#include "line/networkline.h"
#include "protocol/answeroperations.h"
#include "protocol/hytekdispatcher.h"
#include "protocol/hytekpacket.h"
#include "results/resultsjournal.h"
#include "results/resultstable.h"
#include "serial/serialline.h"
#include "serial/serialportlistmodel.h"

#include <QCoreApplication>
#include <QTime>

#include <functional>
#include <utility>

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

// For the requests the core answers itself: they ask nothing of the meet, so none of this is ever
// called.
class BridgeCore::NoMeet final : public AnswerOperations, public ResultsOperations
{
public:
    QString startListAnswer(quint32, quint32, quint32, quint32, StartListLayout) override
    {
        return QStringLiteral("NOK");
    }
    QString athleteAnswer(quint32, const QString &, AthleteAnswerLayout) override
    {
        return QStringLiteral("0,,,,,\r");
    }
    QString scheduleAnswer() override { return QString(); }
    QString scheduleRequestAnswer(quint32, quint32, quint32, const QString &) override
    {
        return QStringLiteral("NOK");
    }
    void nextEventNotice(const QString &) override {}
    bool processResults(const QString &body, bool fromFinishLynx) override
    {
        if (refusedResults)
            refusedResults(body, fromFinishLynx);
        return false;
    }

    // A results body refused while too many requests wait: it must still reach the journal.
    std::function<void(const QString &body, bool fromFinishLynx)> refusedResults;
};

BridgeCore::BridgeCore(const BridgeOptions &options, QObject *parent)
    : QObject(parent), options(options), database(*DatabaseSettings::instance()),
      exponent(drawChallengeExponent(QTime(0, 0, 0, 0).secsTo(QTime::currentTime())))
{
    networkLine = createNetworkLine(options.network, this);
    if (networkLine)
        line = networkLine;
    else
        line = serialLine = new SerialLine(this);
    connect(line, &LineLink::packetReceived, this, &BridgeCore::handlePacket);
    connect(line, &LineLink::stateChanged, this, [this](bool open, const QString &detail) {
        Q_EMIT lineStateChanged(line->description(), open, detail);
    });

    service = new MeetService(database, options.resultsJournalPath, codeSet());
    serviceStopper = service->databaseStopper();
    service->moveToThread(databaseThread);
    databaseThread->setObjectName(QStringLiteral("meet database"));
    databaseThread->start();
    connect(service, &MeetService::answered, this, &BridgeCore::onAnswered);
    connect(service, &MeetService::competitionsLoaded, this, &BridgeCore::onCompetitionsLoaded);
    connect(service, &MeetService::sessionsLoaded, this, &BridgeCore::onSessionsLoaded);
    connect(service, &MeetService::resultsHandled, this, &BridgeCore::resultsHandled);
    connect(service, &MeetService::journalResent, this, &BridgeCore::journalResent);
    connect(service, &MeetService::databaseLinkChanged, this,
            [this](bool up, const QString &error) {
                if (up)
                    reloadPendingLists();
                Q_EMIT databaseLinkChanged(up, error);
            });
    if (!options.lynxInput.isEmpty() || !options.lynxOutput.isEmpty()) {
        LynxExchange::Setup setup;
        setup.inputFolder = options.lynxInput;
        setup.outputFolder = options.lynxOutput;
        setup.codeSet = options.lynxCodeSet.value_or(LynxCodeSet::SingleByte);
        // The Windows code page that goes with the line's code set; Latin-1's is 1252, of which
        // it is the printable part.
        setup.singleByte = codeSet() == CodeSet::Latin1 ? CodeSet::Windows1252 : codeSet();
        setup.journalPath = options.resultsJournalPath;
        setup.ledgerPath = options.lynxLedger;
        files = new LynxExchange(database, setup);
        filesStopper = files->databaseStopper();
        files->moveToThread(filesThread);
        filesThread->setObjectName(QStringLiteral("timing files"));
        filesThread->start();
        connect(files, &LynxExchange::resultsHandled, this, &BridgeCore::resultsHandled);
        connect(files, &LynxExchange::folderProblemChanged, this, [this](const QString &problem) {
            lastFilesProblem = problem;
            Q_EMIT filesProblemChanged(problem);
        });
    }

    reloadTimer.setInterval(qMax(500, database.retryIntervalMs));
    connect(&reloadTimer, &QTimer::timeout, this, &BridgeCore::reloadPendingLists);

    noMeet = std::make_unique<NoMeet>();
    noMeet->refusedResults = [this](const QString &body, bool fromFinishLynx) {
        refuseResults(body, fromFinishLynx);
    };
    localDispatcher = std::make_unique<HytekDispatcher>(*noMeet, *noMeet);
    localDispatcher->setCodeSet(codeSet());

    discovery = new ServerDiscovery(exponent, this);
    connect(discovery, &ServerDiscovery::serverAnswered, this, [this](quint32 address) {
        Q_EMIT serverAnswered(address);
        // The first server to answer is used, unless the operator named one.
        if (!serverFixed && !usedServerAddress)
            useServer(address);
    });
    connect(discovery, &ServerDiscovery::roundFinished, this, &BridgeCore::discoveryRoundFinished);
}

BridgeCore::~BridgeCore()
{
    // Quitting never waits for the database. The connections' waits are ended at once, and
    // every statement after that fails without being sent, so both threads normally end within
    // milliseconds. Each object goes on its own thread, where its timers and sockets live: a
    // deletion posted before the thread is told to quit is carried out as the thread ends.
    serviceStopper->stop();
    if (filesStopper)
        filesStopper->stop();
    service->deleteLater();
    databaseThread->quit();
    if (files)
        files->deleteLater();
    filesThread->quit();
    // A thread still busy after that (a hung network share under the files, say) is left to run
    // out on its own: it no longer reaches this object, and the process ends with it.
    const QDeadlineTimer bound(kQuitWaitMs);
    for (QThread *thread : {databaseThread, filesThread}) {
        if (thread->wait(bound))
            delete thread;
        else
            qCWarning(lcCore).noquote()
                << "quitting without waiting for the" << thread->objectName() << "thread";
    }
}

template <typename Work> void BridgeCore::post(Work work)
{
    // Queued, whether the service runs on this thread or on its own: it takes its work in the
    // order it was handed in, and nothing here waits for it. The work gets the service, never
    // this object, which may be gone (quitting) while the thread still works through its queue.
    MeetService *target = service;
    QMetaObject::invokeMethod(
        service, [target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
}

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
        serverFixed = true;
        DatabaseSettings chosen = database;
        chosen.hostName = options.databaseHost;
        if (options.databasePort > 0)
            chosen.port = options.databasePort;
        Q_EMIT serverChosen(-1, hostAndPortText({chosen.hostName, chosen.port}));
        qCInfo(lcCore).noquote() << "using the meet database on" << chosen.hostName << "port"
                                 << chosen.port;
        useDatabase(chosen);
    }
}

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
    if (row < 0 || row >= discovery->model().rowCount())
        return;
    const quint32 address = discovery->model().keyAt(row);
    // A row that only moved in the list is no change of server.
    if (usedServerAddress == address)
        return;
    useServer(address);
}

void BridgeCore::useServer(quint32 address)
{
    usedServerAddress = address;
    const ServerLogin login = serverLogin(address, discovery->model().recordFor(address));
    Q_EMIT serverChosen(discovery->model().rowOf(address), login.host);
    qCInfo(lcCore).noquote() << "switching the meet database to" << login.host << "port"
                             << login.port;
    DatabaseSettings chosen = database;
    chosen.hostName = login.host;
    chosen.port = login.port;
    chosen.userName = login.user;
    chosen.password = login.password;
    chosen.databaseName = QStringLiteral("kavelin");
    useDatabase(chosen);
}

void BridgeCore::useDatabase(const DatabaseSettings &settings)
{
    database = settings;
    Q_EMIT databaseChosen(databaseServer(), database.databaseName);
    competitionsPending = sessionsPending = false;
    choiceSettling = true;
    if (files)
        QMetaObject::invokeMethod(
            files, [target = files, settings] { target->useDatabase(settings); },
            Qt::QueuedConnection);
    post([settings](MeetService &target) {
        target.useServer(settings);
        target.loadCompetitions();
    });
}

void BridgeCore::reloadPendingLists()
{
    if (competitionsPending) {
        choiceSettling = true;
        post([](MeetService &target) { target.loadCompetitions(); });
    } else if (sessionsPending && current.competition > 0)
        loadSessions(current.competition);
    else
        reloadTimer.stop();
}

QString BridgeCore::databaseServer() const
{
    return hostAndPortText({database.hostName, database.port});
}

QString BridgeCore::resultsJournalPath() const
{
    return ResultsJournal(options.resultsJournalPath).path();
}

void BridgeCore::resendJournal(const QStringList &keys)
{
    const int competition = current.competition;
    post([keys, competition](MeetService &target) { target.resendJournal(keys, competition); });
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

void BridgeCore::onCompetitionsLoaded(const QList<IdName> &competitions, bool ok)
{
    competitionsPending = !ok;
    if (!ok) {
        reloadTimer.start();
        // Until then the lists show nothing, and every request gets its answer for nothing found.
        current = MeetChoice();
        Q_EMIT competitionsLoaded({}, 0);
        Q_EMIT sessionsLoaded({}, 0);
        settleChoice();
        return;
    }
    const IdName *competition = findEntry(competitions, options.competitionId);
    if (!competition && options.competitionId != 0)
        qCWarning(lcCore) << "competition" << options.competitionId << "is not in the list";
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
        loadSessions(current.competition);
    } else {
        Q_EMIT sessionsLoaded({}, 0);
        settleChoice();
    }
}

void BridgeCore::chooseCompetition(int competitionId)
{
    current = MeetChoice(competitionId, 0);
    qCInfo(lcCore) << "competition" << competitionId << "chosen";
    if (competitionId > 0) {
        loadSessions(competitionId);
    } else {
        Q_EMIT sessionsLoaded({}, 0);
        choiceChanged();
    }
}

void BridgeCore::onSessionsLoaded(int competitionId, const QList<IdName> &sessions, bool ok)
{
    // The answer to an earlier choice that the operator has changed since.
    if (competitionId != current.competition)
        return;
    sessionsPending = !ok;
    if (!ok)
        reloadTimer.start();
    const QList<IdName> listed = QList<IdName>{{0, allSessionsText()}} + sessions;
    const int wanted = sessionFromOptions ? options.sessionId : 0;
    sessionFromOptions = false;
    const IdName *session = wanted != 0 ? findEntry(sessions, wanted) : nullptr;
    if (!session && wanted != 0)
        qCWarning(lcCore) << "session" << wanted << "is not in the list";
    current.session = session ? session->id : 0;
    qCInfo(lcCore).noquote() << "answering for competition" << current.competition << "and"
                             << (session ? QStringLiteral("session ") + session->name
                                         : QStringLiteral("all sessions"));
    Q_EMIT sessionsLoaded(listed, current.session);
    settleChoice();
}

void BridgeCore::settleChoice()
{
    choiceChanged();
    choiceSettling = false;
    const QList<HeldPacket> waiting = std::exchange(held, {});
    for (const HeldPacket &packet : waiting)
        dispatch(packet);
}

void BridgeCore::loadSessions(int competitionId)
{
    post([competitionId](MeetService &target) { target.loadSessions(competitionId); });
}

void BridgeCore::chooseSession(int sessionId)
{
    current.session = sessionId;
    choiceChanged();
}

void BridgeCore::choiceChanged()
{
    if (!files)
        return;
    const MeetChoice choice = current;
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
    // A request that needs no database, with nothing waiting ahead of it, is answered here and at
    // once: a ping must not queue behind the database thread's work of other callers.
    if (!choiceSettling && pending.isEmpty() && HytekDispatcher::needsNoOperations(packet)) {
        answerHere(packet);
        return;
    }

    // A flood (a burst over TCP, a peer sending in a loop) while the database is slow must not
    // pile up without end: past the cap, a request gets its failure answer at once.
    if (requestsInProgress() >= kMaxWaitingRequests) {
        refuse(packet);
        return;
    }
    HeldPacket arriving;
    arriving.bytes = packet;
    arriving.connection = line->connectionNumber();
    arriving.since.start();
    arriving.arrived = QDeadlineTimer::current();
    // While a new server's competition and session are being loaded, requests wait for them:
    // the timing software asking right after start-up must get the start list, not "NOK". Their
    // time limit runs from their arrival all the same.
    if (choiceSettling)
        held.append(arriving);
    else
        dispatch(arriving);
}

void BridgeCore::dispatch(const HeldPacket &packet)
{
    pending.enqueue({packet.connection, packet.since});
    const MeetChoice choice = current;
    post([packet, choice](MeetService &target) {
        target.answer(packet.bytes, choice.competition, choice.session, packet.arrived);
    });
}

void BridgeCore::refuse(const QByteArray &packet)
{
    // One line per flood, not one per request while it lasts.
    if (!flooding)
        qCWarning(lcCore).noquote()
            << kMaxWaitingRequests
            << "requests are waiting for the meet database: the next ones get their failure "
               "answer at once until the queue has emptied";
    flooding = true;
    ++refusedCount;
    answerHere(packet);
}

void BridgeCore::answerHere(const QByteArray &packet)
{
    QElapsedTimer since;
    since.start();
    if (const std::optional<HytekReply> reply = localDispatcher->handle(packet))
        line->sendPacket(
            hytek::encodeReply(reply->code, reply->body, reply->withChecksum, codeSet()));
    if (hytek::isValidPacket(packet))
        Q_EMIT requestAnswered(hytek::splitPacket(packet).code, since.elapsed());
}

void BridgeCore::refuseResults(const QString &body, bool fromFinishLynx)
{
    const QString code = fromFinishLynx ? QStringLiteral("RFL") : QStringLiteral("REM");
    const QString reason =
        QStringLiteral("not stored: %1 requests were already waiting for the meet database")
            .arg(kMaxWaitingRequests);
    const HeatNumbers heat = readResultsTable(body, fromFinishLynx).heat;
    // The journal is appended to whole entries at a time, so this and the database thread's
    // intake may both write to it.
    const bool journalled = ResultsJournal(options.resultsJournalPath).append(code, reason, body);
    Q_EMIT resultsHandled(code, heat.eventNumber, heat.roundNumber, heat.heatNumber, false, reason,
                          journalled);
}

void BridgeCore::onAnswered(const QString &code, const QByteArray &reply)
{
    if (pending.isEmpty())
        return;
    const PendingRequest request = pending.dequeue();
    if (pending.isEmpty() && held.isEmpty())
        flooding = false;
    if (!reply.isEmpty()) {
        // A reply meant for a connection that has gone would reach the next peer as an answer
        // to a question it never asked.
        if (request.connection == line->connectionNumber())
            line->sendPacket(reply);
        else
            qCInfo(lcCore).noquote()
                << "dropped the" << code << "reply: the line it was asked on is gone";
    }
    if (!code.isEmpty())
        Q_EMIT requestAnswered(code, request.since.elapsed());
}

void BridgeCore::sendReply(const QString &code, const QString &body, bool withChecksum)
{
    line->sendPacket(hytek::encodeReply(code, body, withChecksum, codeSet()));
}
