#pragma once

#include "line/networkline.h"
#include "line/retrypause.h"

#include <QElapsedTimer>
#include <QTimer>

class QTcpSocket;

// The bridge as the TCP client: it connects to a serial device server in TCP-server mode, or to
// a timing computer that listens, and connects again by itself whenever the connection cannot be
// made or is lost, after pauses that grow while the peer stays away. The log tells each change
// (connected, lost, a new reason for failing), not every attempt.
class TcpConnectLine : public NetworkLine
{
    Q_OBJECT

public:
    explicit TcpConnectLine(const NetworkLineOptions &options, QObject *parent = nullptr);
    ~TcpConnectLine() override;

    void start() override;

    // "TCP to 10.0.0.20:4001"
    QString description() const override;

protected:
    void peerLost(const QString &peer, const QString &why) override;

private:
    void attempt();
    void onConnected();
    void attemptFailed(const QString &why);

    QTcpSocket *connecting = nullptr;
    RetryPause pause;
    QTimer retryTimer;
    QTimer attemptTimer;
    QString lastFailure;
    // A peer that takes the connection and closes it at once (a device server already serving
    // another client does that) must not be tried again at the shortest pause for ever: the
    // pauses start over only after a connection that carried a packet or lasted.
    QElapsedTimer connectedFor;
    bool heardFromPeer = false;
};
