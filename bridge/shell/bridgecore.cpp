/*
 * Builds the bridge's working parts in dependency order: a started serial thread, the shared
 * database settings, then database, answers, journal, intake and dispatcher, each taking
 * references to ones built before it. handlePacket passes a packet through the dispatcher and
 * writes any encoded reply to the serial thread. Switching server or host rewrites the shared
 * settings and then calls setHost.
 */
#include "bridgecore.h"

#include "databasesettings.h"
#include "discoveryprotocol.h"
#include "hytekpacket.h"
#include "serialcomthread.h"
#include "serialportlistmodel.h"
#include "serverdiscovery.h"
#include "shelllog.h"

BridgeCore::BridgeCore(MeetContext &context, const BridgeOptions &options, int challengeExponent,
                       QObject *parent)
    : QObject(parent), options(options)
{
    serialThread = new SerialComThread(this);
    serialThread->start();

    dbSettings = DatabaseSettings::instance();
    meetDatabase = std::make_unique<MeetDatabase>(*dbSettings);
    meetAnswers = std::make_unique<MeetAnswers>(context, *meetDatabase);
    // The path is set before the intake that takes the journal by reference is built.
    resultsJournal.setPath(options.resultsJournalPath);
    resultsIntake = std::make_unique<ResultsIntake>(context, *meetDatabase, resultsJournal);
    dispatcher = std::make_unique<HytekDispatcher>(*meetAnswers, *resultsIntake);

    discovery = new ServerDiscovery(challengeExponent, this);
}

BridgeCore::~BridgeCore() = default;

QStringList BridgeCore::portNames() const
{
    QStringList ports;
    if (options.listSystemPorts)
        ports = SerialPortListModel::enumeratePorts();
    // System ports {COM1, COM3} with firstPort COM3 give {COM3, COM1}; removeAll keeps it from
    // appearing twice.
    if (!options.firstPort.isEmpty()) {
        ports.removeAll(options.firstPort);
        ports.prepend(options.firstPort);
    }
    return ports;
}

std::optional<HytekReply> BridgeCore::replyTo(const QByteArray &packet)
{
    return dispatcher->handle(packet);
}

void BridgeCore::handlePacket(const QByteArray &packet)
{
    if (const auto reply = replyTo(packet))
        sendReply(reply->code, reply->body, reply->withChecksum);
}

void BridgeCore::sendReply(const QString &code, const QString &body, bool withChecksum)
{
    serialThread->sendPacket(hytek::encodeReply(code, body, withChecksum));
}

void BridgeCore::discoverServers()
{
    if (options.discovery)
        discovery->discoverServers();
}

bool BridgeCore::useServer(quint32 address)
{
    // The first call always passes, since usedServerAddress starts empty.
    if (usedServerAddress == address)
        return false;
    usedServerAddress = address;

    const ServerLogin login = serverLogin(address, discovery->model().recordFor(address));
    // Login fields are filled before setHost, so whatever setHost does with them sees the new
    // server's login.
    dbSettings->databaseName = QStringLiteral("kavelin");
    dbSettings->userName = login.user;
    dbSettings->password = login.password;
    dbSettings->port = login.port;
    qCInfo(lcShell).noquote() << "switching the meet database to" << login.host << "port"
                              << login.port;
    dbSettings->setHost(login.host);
    return true;
}

void BridgeCore::useDatabaseHost(const QString &host, int port)
{
    // A port of 0 or below keeps the current one, which the log line then reports.
    if (port > 0)
        dbSettings->port = port;
    qCInfo(lcShell).noquote() << "using the meet database on" << host << "port" << dbSettings->port;
    dbSettings->setHost(host);
}
