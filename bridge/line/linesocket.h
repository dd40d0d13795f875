#pragma once

#include "line/networklineoptions.h"
#include "line/packetframer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <chrono>

class QTcpSocket;

// One TCP connection carrying the line: it cuts what the peer sends into packets with a framer of
// its own, so that a packet cut off when the connection ends is never joined to the bytes of the
// next one, and it writes the replies. A peer that lets more than maxUnsentBytes of replies pile
// up unread is dropped.
class LineSocket : public QObject
{
    Q_OBJECT

public:
    // Takes the connected socket over.
    LineSocket(QTcpSocket *socket, const NetworkLineOptions &options, QObject *parent = nullptr);
    ~LineSocket() override;

    // "10.0.0.20:4001"
    QString peer() const { return peerName; }
    // The peer's address, an IPv4 peer written plainly however it arrived.
    QHostAddress peerAddress() const { return address; }
    // How long since the peer last sent a byte (or connected).
    std::chrono::milliseconds silentFor() const
    {
        return std::chrono::milliseconds(lastHeard.elapsed());
    }

    // Queues one packet for the peer. False when the connection has ended, or when the peer had
    // left so much unread that it is dropped now (closed follows).
    bool send(const QByteArray &packet);

    // Ends the connection at once, without closed: the owner has let the peer go.
    void abort();

Q_SIGNALS:
    void packetReceived(const QByteArray &packet);
    // The connection ended without the owner's doing: the peer closed it, the network lost it,
    // or the peer did not read. Emitted once; why is in words for the operator.
    void closed(const QString &why);

private:
    void readAvailable();
    void finish(const QString &why);

    QTcpSocket *socket;
    QString peerName;
    QHostAddress address;
    QElapsedTimer lastHeard;
    PacketFramer framer;
    qint64 maxUnsentBytes;
    bool ended = false;
};
