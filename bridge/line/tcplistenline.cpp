#include "line/tcplistenline.h"

#include "line/lineaddress.h"
#include "line/linelog.h"
#include "line/linesocket.h"
#include "line/peeraddress.h"

#include <QTcpServer>
#include <QTcpSocket>

TcpListenLine::TcpListenLine(const NetworkLineOptions &options, QObject *parent)
    : NetworkLine(options, parent), address(listeningAddress(options.address.host)),
      pause(options.firstPause, options.longestPause)
{
    server = new QTcpServer(this);
    connect(server, &QTcpServer::newConnection, this, &TcpListenLine::acceptPending);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &TcpListenLine::listen);
}

TcpListenLine::~TcpListenLine() = default;

QString TcpListenLine::description() const
{
    return QStringLiteral("TCP listening on ") + hostAndPortText(options.address);
}

bool TcpListenLine::isListening() const
{
    return server->isListening();
}

QString TcpListenLine::waitingText() const
{
    return QStringLiteral("waiting for the timing computer on ") + hostAndPortText(options.address);
}

void TcpListenLine::start()
{
    if (options.allowedPeers.isEmpty()) {
        qCInfo(lcLine) << "any peer may connect to the line: give --allow (or allow= in the [line] "
                          "settings) to accept only the timing computer";
    } else {
        QStringList names;
        for (const QHostAddress &peer : options.allowedPeers)
            names << peer.toString();
        qCInfo(lcLine).noquote() << "only" << names.join(QLatin1String(", "))
                                 << "may connect to the line";
    }
    listen();
}

void TcpListenLine::listen()
{
    const QString where = hostAndPortText(options.address);
    if (address.isNull()) {
        const QString why = QStringLiteral("cannot listen on %1: not an IP address").arg(where);
        qCWarning(lcLine).noquote() << why;
        Q_EMIT stateChanged(false, why);
        return;
    }
    if (server->listen(address, static_cast<quint16>(options.address.port))) {
        lastFailure.clear();
        pause.reset();
        qCInfo(lcLine).noquote() << "listening on" << where << "for the timing computer";
        Q_EMIT stateChanged(false, waitingText());
        return;
    }
    // An address whose network is not up yet at boot comes later; the attempts go on quietly
    // while the reason stays the same.
    const QString failure = server->errorString();
    const auto wait = pause.next();
    const QString why = QStringLiteral("cannot listen on %1 (%2); retrying in %3 s")
                            .arg(where, failure, secondsText(wait));
    if (failure != lastFailure) {
        lastFailure = failure;
        qCWarning(lcLine).noquote() << why + QStringLiteral(", then with pauses of up to %1 s")
                                                 .arg(secondsText(options.longestPause));
        Q_EMIT stateChanged(false, why);
    }
    retryTimer.start(wait);
}

void TcpListenLine::acceptPending()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        const QString from = addressText(socket->peerAddress(), socket->peerPort());
        if (!options.allowedPeers.isEmpty() &&
            !isAllowedPeer(socket->peerAddress(), options.allowedPeers)) {
            qCWarning(lcLine).noquote()
                << QStringLiteral("refused a connection from %1: not an allowed address").arg(from);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const QString replaced = peer();
        if (const LineSocket *current = currentPeer()) {
            const auto silent = current->silentFor();
            if (plainAddress(socket->peerAddress()) == current->peerAddress()) {
                // The timing computer itself, restarted: its old connection is left half open.
                qCWarning(lcLine).noquote()
                    << QStringLiteral("dropped the connection from %1: a new one came from %2")
                           .arg(replaced, from);
            } else if (silent > options.peerSilenceLimit) {
                qCWarning(lcLine).noquote()
                    << QStringLiteral("dropped the connection from %1: silent for %2 s, a new one "
                                      "came from %3")
                           .arg(replaced, secondsText(silent), from);
            } else {
                qCWarning(lcLine).noquote()
                    << QStringLiteral("refused a connection from %1: the timing computer at %2 is "
                                      "connected and was heard %3 s ago")
                           .arg(from, replaced, secondsText(silent));
                socket->abort();
                socket->deleteLater();
                continue;
            }
        } else {
            qCInfo(lcLine).noquote() << "the timing computer connected from" << from;
        }
        takePeer(socket);
        Q_EMIT stateChanged(true, replaced.isEmpty() ? QStringLiteral("connected from ") + from
                                                     : QStringLiteral("connected from %1 "
                                                                      "(in place of %2)")
                                                           .arg(from, replaced));
    }
}

void TcpListenLine::peerLost(const QString &peer, const QString &why)
{
    qCWarning(lcLine).noquote() << QStringLiteral("lost the connection from %1: %2").arg(peer, why);
    Q_EMIT stateChanged(false,
                        QStringLiteral("%1 went away (%2); ").arg(peer, why) + waitingText());
}
