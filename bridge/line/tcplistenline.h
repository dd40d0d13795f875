#pragma once

#include "line/networkline.h"
#include "line/retrypause.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QTimer>

class QTcpServer;

// The bridge as the TCP server: the timing side (FinishLynx's network port, or a COM-port
// redirector on the timing computer) connects to it. A peer whose address is not allowed is
// turned away at once. The peer in use keeps the line for as long as its connection stands: a
// connection from another address is refused, however long the timing computer has been silent
// (FinishLynx says nothing through a whole session break, which is when a port scan or a
// monitoring probe would otherwise take the line). A vanished peer is noticed by keepalive. A
// connection from the peer's own address replaces it, since a timing computer that connects again
// has usually lost its old connection without the bridge noticing (a device server switched off
// and on leaves it half open).
//
// A refused connection is logged at most once a minute per address, with the count of those left
// unsaid, so that a scanner knocking without pause cannot flood the log.
class TcpListenLine : public NetworkLine
{
    Q_OBJECT

public:
    explicit TcpListenLine(const NetworkLineOptions &options, QObject *parent = nullptr);
    ~TcpListenLine() override;

    // Listens; while the address cannot be listened on (its network is not up yet, the port is
    // taken), tries again after growing pauses.
    void start() override;

    // "TCP listening on 10.0.0.5:4001"
    QString description() const override;
    bool isListening() const;

protected:
    void peerLost(const QString &peer, const QString &why) override;

private:
    void listen();
    void acceptPending();
    QString waitingText() const;
    void refuse(QTcpSocket *socket, const QString &why);

    // Per refused address: when it was last logged, and how many refusals went unsaid since.
    struct RefusalNote
    {
        QElapsedTimer logged;
        int unsaid = 0;
    };
    QHash<QString, RefusalNote> refusals;

    QTcpServer *server = nullptr;
    QHostAddress address;
    RetryPause pause;
    QTimer retryTimer;
    QString lastFailure;
};
