#pragma once

#include "line/networkline.h"
#include "line/retrypause.h"

#include <QHostAddress>
#include <QTimer>

class QTcpServer;

// The bridge as the TCP server: the timing side (FinishLynx's network port, or a COM-port
// redirector on the timing computer) connects to it. A peer whose address is not allowed is
// turned away at once. A live timing peer keeps the line: a connection from another address is
// refused while the peer in use is connected and not silent past the options' limit, so that a
// port scan or a monitoring probe cannot drop the line mid-meet. A connection from the peer's own
// address replaces it, since a timing computer that connects again has usually lost its old
// connection without the bridge noticing (a device server switched off and on leaves it half
// open).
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

    QTcpServer *server = nullptr;
    QHostAddress address;
    RetryPause pause;
    QTimer retryTimer;
    QString lastFailure;
};
