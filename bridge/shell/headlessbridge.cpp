/*
 * Runs the bridge without a window: it owns a BridgeCore, serves as its MeetContext by keeping the
 * chosen competition and session ids, and wires serial packets straight to handlePacket. start
 * opens the first offered port, starts discovery and, with a fixed database host, uses it at once;
 * chooseCompetition runs whenever a database becomes known. Only the first server discovery
 * reports is used; later answers are ignored.
 */
#include "headlessbridge.h"

#include "bridgecore.h"
#include "challenge.h"
#include "meetcatalog.h"
#include "serialcomthread.h"
#include "serverdiscovery.h"
#include "shelllog.h"

#include <QTime>

namespace {

constexpr int kSerialBaudRate = 9600;

// Returns a pointer into entries, valid only while that list lives, or null when no entry has the
// id.
const IdName *findEntry(const QList<IdName> &entries, int id)
{
    for (const IdName &entry : entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

} // namespace

HeadlessBridge::HeadlessBridge(const BridgeOptions &options, QObject *parent)
    : QObject(parent), options(options)
{
    // The exponent is drawn from the seconds since local midnight.
    const int exponent = drawChallengeExponent(QTime(0, 0, 0, 0).secsTo(QTime::currentTime()));
    core = new BridgeCore(*this, options, exponent, this);
    connect(core->serialLink(), &SerialComThread::new_packet, core, &BridgeCore::handlePacket);
    connect(core->serialLink(), &SerialComThread::serial_port_opened, this, [](bool ok) {
        if (!ok)
            qCWarning(lcShell) << "the serial port could not be opened; no requests will arrive";
    });
    // The first server to answer is used, as in the window.
    connect(&core->serverDiscovery(), &ServerDiscovery::serverAnswered, this,
            [this](quint32 address) {
                if (serverChosen)
                    return;
                serverChosen = true;
                core->useServer(address);
                chooseCompetition();
            });
}

HeadlessBridge::~HeadlessBridge() = default;

void HeadlessBridge::start()
{
    const QStringList ports = core->portNames();
    if (ports.isEmpty())
        qCWarning(lcShell) << "no serial port: give one with --port";
    else
        core->serialLink()->openPort(ports.first(), kSerialBaudRate);

    core->discoverServers();
    // With a fixed host the competition is chosen at once; if discovery is on as well, its first
    // answer still switches server and chooses again.
    if (!options.databaseHost.isEmpty()) {
        core->useDatabaseHost(options.databaseHost, options.databasePort);
        chooseCompetition();
    }
}

void HeadlessBridge::chooseCompetition()
{
    const QList<IdName> competitions = loadCompetitions(core->database());
    const IdName *competition = findEntry(competitions, options.competitionId);
    // Competition 7 missing from {3, 5} warns and falls back to 3, the first listed; an id of 0
    // falls back without a warning.
    if (!competition && options.competitionId != 0)
        qCWarning(lcShell) << "competition" << options.competitionId << "is not in the list";
    if (!competition && !competitions.isEmpty())
        competition = &competitions.first();
    competitionId = competition ? competition->id : 0;
    sessionId = 0;
    if (!competition) {
        qCWarning(lcShell) << "the meet database lists no competitions";
        return;
    }

    const QList<IdName> sessions = loadSessions(core->database(), competitionId);
    const IdName *session = findEntry(sessions, options.sessionId);
    if (!session && options.sessionId != 0)
        qCWarning(lcShell) << "session" << options.sessionId << "is not in the list";
    // A session that is not found, 0 included, leaves sessionId 0, which the log calls all
    // sessions.
    sessionId = session ? session->id : 0;
    qCInfo(lcShell).noquote() << "answering for competition" << competitionId << competition->name
                              << "and"
                              << (session ? QStringLiteral("session ") + session->name
                                          : QStringLiteral("all sessions"));
}
