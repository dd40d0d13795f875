/*
 * Connects out to one address and keeps trying. attempt makes a fresh socket and starts a timeout.
 * A connection goes through onConnected to takePeer, while an error or the timeout goes through
 * attemptFailed, which discards the socket and schedules the next attempt after a growing pause.
 * When the peer is lost, peerLost schedules a reconnect and starts again from the first pause only
 * if the connection had lasted. connecting holds the attempt in progress and is null once it
 * connects or fails.
 */
#include "line/tcpconnectline.h"

#include "line/linelog.h"

#include <QTcpSocket>

TcpConnectLine::TcpConnectLine(const NetworkLineOptions &options, QObject *parent)
    : NetworkLine(options, parent), pause(options.firstPause, options.longestPause)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &TcpConnectLine::attempt);
    attemptTimer.setSingleShot(true);
    connect(&attemptTimer, &QTimer::timeout, this, [this] {
        attemptFailed(
            QStringLiteral("no answer within %1 s").arg(secondsText(this->options.connectTimeout)));
    });
    // Any packet from the peer shows the connection worked; peerLost reads this.
    connect(this, &LineLink::packetReceived, this, [this] { heardFromPeer = true; });
}

TcpConnectLine::~TcpConnectLine() = default;

QString TcpConnectLine::description() const
{
    return QStringLiteral("TCP to ") + hostAndPortText(options.address);
}

void TcpConnectLine::start()
{
    qCInfo(lcLine).noquote() << "connecting to" << hostAndPortText(options.address);
    Q_EMIT stateChanged(false, QStringLiteral("connecting to ") + hostAndPortText(options.address));
    attempt();
}

void TcpConnectLine::attempt()
{
    // A fresh socket each time: nothing of a failed attempt is carried into the next.
    connecting = new QTcpSocket(this);
    connect(connecting, &QTcpSocket::connected, this, &TcpConnectLine::onConnected);
    connect(connecting, &QAbstractSocket::errorOccurred, this, [this, socket = connecting] {
        // Errors from a socket that is no longer the one attempting are ignored.
        if (socket == connecting)
            attemptFailed(socket->errorString());
    });
    attemptTimer.start(options.connectTimeout);
    connecting->connectToHost(options.address.host, static_cast<quint16>(options.address.port));
}

void TcpConnectLine::onConnected()
{
    attemptTimer.stop();
    QTcpSocket *socket = connecting;
    connecting = nullptr;
    // From here only the LineSocket reacts to this socket's signals.
    socket->disconnect(this);
    lastFailure.clear();
    heardFromPeer = false;
    connectedFor.start();
    takePeer(socket);
    qCInfo(lcLine).noquote() << "connected to" << peer();
    Q_EMIT stateChanged(true, QStringLiteral("connected to ") + peer());
}

void TcpConnectLine::attemptFailed(const QString &why)
{
    attemptTimer.stop();
    QTcpSocket *socket = connecting;
    connecting = nullptr;
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        // The failure may be reported from deep inside the socket.
        socket->deleteLater();
    }
    const QString target = hostAndPortText(options.address);
    // A reason repeated attempt after attempt is logged once. lastFailure is cleared on
    // connecting, so the first failure after a connection is shown again.
    const bool news = why != lastFailure;
    lastFailure = why;
    // With the defaults the pauses run 1, 2, 4 and 8 s, then 10 s each time.
    const auto wait = pause.next();
    if (news) {
        qCWarning(lcLine).noquote()
            << QStringLiteral("cannot connect to %1 (%2): trying again in %3 s, then with pauses "
                              "of up to %4 s")
                   .arg(target, why, secondsText(wait), secondsText(options.longestPause));
        Q_EMIT stateChanged(false, QStringLiteral("cannot reach %1 (%2); retrying in %3 s")
                                       .arg(target, why, secondsText(wait)));
    }
    retryTimer.start(wait);
}

void TcpConnectLine::peerLost(const QString &peer, const QString &why)
{
    // A connection that carried a packet or stayed up for longestPause counts as a success; one
    // dropped at once keeps backing off. Both sides of the comparison are in milliseconds.
    const bool lasted = heardFromPeer || connectedFor.elapsed() >= options.longestPause.count();
    if (lasted)
        pause.reset();
    const auto wait = pause.next();
    qCWarning(lcLine).noquote() << QStringLiteral(
                                       "lost the connection to %1 (%2): connecting again in %3 s")
                                       .arg(peer, why, secondsText(wait));
    Q_EMIT stateChanged(
        false,
        QStringLiteral("lost %1 (%2); connecting again in %3 s").arg(peer, why, secondsText(wait)));
    retryTimer.start(wait);
}
