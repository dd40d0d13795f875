#pragma once

#include "line/linelink.h"
#include "line/networklineoptions.h"

class LineSocket;
class QTcpSocket;

// The line over TCP, whichever side listens. One peer at a time: the connection in use carries
// the packets both ways, and each new peer begins a new connection number, so that a reply to a
// peer that has gone never reaches the next one.
class NetworkLine : public LineLink
{
    Q_OBJECT

public:
    explicit NetworkLine(const NetworkLineOptions &options, QObject *parent = nullptr);
    ~NetworkLine() override;

    // Begins listening or connecting; what becomes of it arrives as stateChanged.
    virtual void start() = 0;

    bool isOpen() const override;
    void sendPacket(const QByteArray &packet) override;

    // The peer in use, "10.0.0.20:4001"; empty while there is none.
    QString peer() const;

protected:
    // Makes this connected socket the line's peer.
    void takePeer(QTcpSocket *socket);
    // The peer in use; null while there is none.
    const LineSocket *currentPeer() const { return current; }
    // Lets the peer in use go, without peerLost.
    void dropPeer();
    // The peer's connection ended by itself; why is in words for the operator.
    virtual void peerLost(const QString &peer, const QString &why) = 0;

    const NetworkLineOptions options;

private:
    LineSocket *current = nullptr;
};

// The network line the options ask for, not yet started; nullptr for the serial line.
NetworkLine *createNetworkLine(const NetworkLineOptions &options, QObject *parent);
