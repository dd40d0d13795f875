/*
 * Holds the one current LineSocket of a TCP line and the options it was made with. takePeer
 * replaces any earlier peer and forwards its packets as the line's own. When that peer closes by
 * itself, the line clears it and calls the subclass's peerLost; dropPeer lets it go without that
 * call. createNetworkLine picks the listening or connecting subclass from the role.
 */
#include "line/networkline.h"

#include "line/linelog.h"
#include "line/linesocket.h"
#include "line/tcpconnectline.h"
#include "line/tcplistenline.h"

NetworkLine::NetworkLine(const NetworkLineOptions &options, QObject *parent)
    : LineLink(parent), options(options)
{
}

NetworkLine::~NetworkLine() = default;

bool NetworkLine::isOpen() const
{
    return current != nullptr;
}

QString NetworkLine::peer() const
{
    return current ? current->peer() : QString();
}

void NetworkLine::sendPacket(const QByteArray &packet)
{
    if (!current) {
        qCDebug(lcLine) << "no peer: dropped a reply of" << packet.size() << "bytes";
        return;
    }
    current->send(packet);
}

void NetworkLine::takePeer(QTcpSocket *socket)
{
    dropPeer();
    LineSocket *peer = new LineSocket(socket, options, this);
    current = peer;
    // Counted after the old peer is dropped, so replies to the old peer's requests no longer match
    // the current connection number.
    beginConnection();
    connect(peer, &LineSocket::packetReceived, this, &LineLink::packetReceived);
    connect(peer, &LineSocket::closed, this, [this, peer](const QString &why) {
        // A closed from a peer that has already been replaced must not clear the new one.
        if (peer != current)
            return;
        current = nullptr;
        // It may be the sender of the signal being handled, deep in its own call stack.
        peer->deleteLater();
        peerLost(peer->peer(), why);
    });
}

void NetworkLine::dropPeer()
{
    if (!current)
        return;
    current->abort();
    current->deleteLater();
    current = nullptr;
}

NetworkLine *createNetworkLine(const NetworkLineOptions &options, QObject *parent)
{
    switch (options.role) {
    case NetworkLineOptions::Role::Listen:
        return new TcpListenLine(options, parent);
    case NetworkLineOptions::Role::Connect:
        return new TcpConnectLine(options, parent);
    case NetworkLineOptions::Role::None:
        break;
    }
    return nullptr;
}
