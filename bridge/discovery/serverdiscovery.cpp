/*
 * Runs discovery rounds. Each round starts the broadcast relay if none is running and schedules
 * that relay's stop five seconds later. It then opens a fresh UDP socket on the answer port,
 * broadcasts a challenge request on every interface broadcast address and on the limited broadcast
 * address, and feeds valid answers into the servers model. freeSocket is where a round ends: it
 * deletes the socket and emits roundFinished with the number of distinct addresses that answered.
 * startedRelays records relay ids, so that the timer and the destructor between them stop each
 * relay at most once.
 */
#include "discovery/serverdiscovery.h"

#include "discovery/challenge.h"
#include "discovery/discoverylog.h"
#include "discovery/discoveryprotocol.h"
#include "discovery/relaycontrol.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>

namespace {
// A relay started by a round is stopped this long after it starts, by the timer set in
// discoverServers.
constexpr int kRelayLifetimeMs = 5000;
}

ServerDiscovery::ServerDiscovery(int challengeExponent, QObject *parent)
    : QObject(parent), challengeExponent(challengeExponent),
      relayDirectory(QCoreApplication::applicationDirPath())
{
    // serverRecords is declared before serversModel, so the map the model points at exists for the
    // model's whole life.
    serversModel.setRecords(&serverRecords);
}

ServerDiscovery::~ServerDiscovery()
{
    // Nobody listens to a round's end any more: the bridge that owns this is going.
    blockSignals(true);
    // Ends a round that is still listening; with signals blocked, its roundFinished reaches no
    // one.
    onFreeSocket();
    // A copy, because stopRelay removes ids from startedRelays while the loop runs.
    const QList<qint64> relays = startedRelays;
    for (const qint64 id : relays)
        stopRelay(id);
}

void ServerDiscovery::stopRelay(qint64 id)
{
    // removeOne is false for an id already stopped by its timer or by the destructor, so
    // stopEchoferry runs once per relay.
    if (startedRelays.removeOne(id))
        relaycontrol::stopEchoferry(id);
}

void ServerDiscovery::setRelayDirectory(const QString &directory)
{
    relayDirectory = directory;
}

void ServerDiscovery::setListenMilliseconds(int milliseconds)
{
    listenMilliseconds = milliseconds;
}

void ServerDiscovery::discoverServers()
{
    // A relay is started only when none is found running; a relay that this object did not start
    // is not in startedRelays and is not stopped here.
    if (!relaycontrol::isEchoferryRunning()) {
        const auto relay = relaycontrol::startEchoferry(relayDirectory.toStdString());
        if (relay) {
            const qint64 id = *relay;
            startedRelays.append(id);
            // The timer's context is this object, so the lambda does not run after this object is
            // destroyed; the destructor stops the relay instead.
            QTimer::singleShot(kRelayLifetimeMs, this, [this, id] { stopRelay(id); });
        } else {
            qCWarning(lcDiscovery).noquote()
                << "cannot start the broadcast relay from" << relayDirectory
                << "; discovery reaches only the networks this machine broadcasts on";
        }
    }

    // A round still listening ends here and emits its roundFinished before the answer set is
    // cleared for the new round.
    onFreeSocket();
    roundAnswers.clear();
    udpSocket = new QUdpSocket(this);
    // A failed bind is only logged: the requests still go out, and the round still ends by its
    // timer.
    if (!udpSocket->bind(QHostAddress::AnyIPv4, kDiscoveryAnswerPort,
                         QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        qCWarning(lcDiscovery) << "cannot listen for answers on UDP port" << kDiscoveryAnswerPort
                               << ":" << udpSocket->errorString();

    // Each round sends a fresh challenge. The timer below holds its socket through a QPointer,
    // which turns null once a later round deletes that socket, so freeSocket then returns at once.
    const QByteArray request = discoveryRequest(discoveryChallenge(challengeExponent));
    // The timer belongs to this round: it closes this round's socket only, never a later one's.
    QTimer::singleShot(listenMilliseconds, this,
                       [this, socket = QPointer<QUdpSocket>(udpSocket)] { freeSocket(socket); });
    connect(udpSocket, &QUdpSocket::readyRead, this, &ServerDiscovery::processPendingDatagrams);

    int sent = 0;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            // Entries with a null broadcast address, such as IPv6 ones, get no request.
            if (entry.broadcast().isNull())
                continue;
            // sent counts datagrams the socket accepted, not answers.
            if (udpSocket->writeDatagram(request, entry.broadcast(), kDiscoveryRequestPort) >= 0)
                ++sent;
        }
    }
    // The relay repeats this one on every interface.
    if (udpSocket->writeDatagram(request, QHostAddress::Broadcast, kDiscoveryRequestPort) >= 0)
        ++sent;
    qCInfo(lcDiscovery) << "discovery round: sent" << sent << "requests";
}

void ServerDiscovery::processPendingDatagrams()
{
    if (!udpSocket)
        return;
    while (udpSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udpSocket->receiveDatagram();
        // A datagram that is not a valid answer yields no record and is skipped, logged only at
        // debug level.
        const std::optional<QString> record = serverRecordFromAnswer(datagram.data());
        if (!record) {
            qCDebug(lcDiscovery) << "ignored a datagram from" << datagram.senderAddress();
            continue;
        }
        bool isIpv4 = false;
        // An answer from a non-IPv4 sender is stored under address 0.
        quint32 address = datagram.senderAddress().toIPv4Address(&isIpv4);
        if (!isIpv4)
            address = 0;
        // The record holds the server's database password: only its name is logged.
        qCInfo(lcDiscovery).noquote() << "server" << ipv4Text(address)
                                      << "answered:" << record->section(QLatin1Char(';'), 0, 0);
        // A server that answers twice replaces its record in the same row; roundAnswers is a set,
        // so it counts once per round.
        serversModel.addServer(address, *record);
        roundAnswers.insert(address);
        Q_EMIT serverAnswered(address);
    }
}

void ServerDiscovery::onFreeSocket()
{
    freeSocket(udpSocket);
}

void ServerDiscovery::freeSocket(QUdpSocket *socket)
{
    // Ignores null and any socket that is no longer the current one, e.g. an earlier round's timer
    // firing after a new round replaced its socket.
    if (!socket || socket != udpSocket)
        return;
    disconnect(udpSocket, &QUdpSocket::readyRead, this, &ServerDiscovery::processPendingDatagrams);
    if (udpSocket->isOpen())
        udpSocket->close();
    delete udpSocket;
    udpSocket = nullptr;
    // Emitted after udpSocket is null, so a slot already sees isListening() as false.
    Q_EMIT roundFinished(int(roundAnswers.size()));
}
