/*
 * Implements the listening side of the line. The constructor ties the server's new connections to
 * acceptPending and the single-shot retryTimer to listen. start() logs which peers may connect and
 * calls listen(), which rearms retryTimer after each failure with a pause from pause.next() until
 * the server binds. Each pending socket must pass the allowed-address check, and then the rule
 * that only the current peer's own address may replace it, before takePeer takes it. The refusals
 * table is shared by every refusal, so repeats from one address are counted rather than logged.
 */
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
    // A host that cannot be read as an IP address will not become one by waiting, so no retry is
    // scheduled and the line stays down with that reason.
    if (address.isNull()) {
        const QString why = QStringLiteral("cannot listen on %1: not an IP address").arg(where);
        qCWarning(lcLine).noquote() << why;
        Q_EMIT stateChanged(false, why);
        return;
    }
    if (server->listen(address, static_cast<quint16>(options.address.port))) {
        // Forgetting the last failure makes a later failure count as new, so it is logged and
        // emitted again.
        lastFailure.clear();
        pause.reset();
        qCInfo(lcLine).noquote() << "listening on" << where << "for the timing computer";
        Q_EMIT stateChanged(false, waitingText());
        return;
    }
    // An address whose network is not up yet at boot comes later; the attempts go on quietly
    // while the reason stays the same.
    const QString failure = server->errorString();
    // The pause is drawn on every failure, even a quiet one, so the waits keep growing while the
    // reason stays the same.
    const auto wait = pause.next();
    const QString why = QStringLiteral("cannot listen on %1 (%2); retrying in %3 s")
                            .arg(where, failure, secondsText(wait));
    // Only a changed reason is logged and emitted. A repeat just rearms the timer.
    if (failure != lastFailure) {
        lastFailure = failure;
        qCWarning(lcLine).noquote() << why + QStringLiteral(", then with pauses of up to %1 s")
                                                 .arg(secondsText(options.longestPause));
        Q_EMIT stateChanged(false, why);
    }
    retryTimer.start(wait);
}

namespace {

// The window during which further refusals from one address are only counted.
constexpr qint64 kRefusalLogMs = 60 * 1000;

} // namespace

void TcpListenLine::refuse(QTcpSocket *socket, const QString &why)
{
    // The key carries no port, so knocks from one host on many source ports share one note.
    const QString address = plainAddress(socket->peerAddress()).toString();
    socket->abort();
    socket->deleteLater();
    // Addresses not heard from for a minute are forgotten, so that the notes cannot grow with
    // the addresses a scan comes from.
    if (refusals.size() > 256) {
        for (auto it = refusals.begin(); it != refusals.end();)
            it = it->logged.elapsed() >= kRefusalLogMs && it->unsaid == 0 ? refusals.erase(it)
                                                                          : std::next(it);
    }
    // A new address gets a note whose timer is not started, so its first refusal is always logged.
    RefusalNote &note = refusals[address];
    if (note.logged.isValid() && note.logged.elapsed() < kRefusalLogMs) {
        ++note.unsaid;
        return;
    }
    QString text = why;
    if (note.unsaid > 0)
        text += QStringLiteral(" (and %1 more from this address since the last such line)")
                    .arg(note.unsaid);
    // After a logged line the count starts from zero and the minute starts again.
    note.unsaid = 0;
    note.logged.start();
    qCWarning(lcLine).noquote() << text;
}

void TcpListenLine::acceptPending()
{
    // Drains every pending connection, since one newConnection signal may stand for several.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        const QString from = addressText(socket->peerAddress(), socket->peerPort());
        if (!options.allowedPeers.isEmpty() &&
            !isAllowedPeer(socket->peerAddress(), options.allowedPeers)) {
            refuse(
                socket,
                QStringLiteral("refused a connection from %1: not an allowed address").arg(from));
            continue;
        }
        // Read before takePeer so the messages can name the peer being replaced; it is empty when
        // there was none.
        const QString replaced = peer();
        if (const LineSocket *current = currentPeer()) {
            // Only addresses are compared, so the same computer reconnecting from a new port is
            // not refused.
            if (plainAddress(socket->peerAddress()) != current->peerAddress()) {
                refuse(socket, QStringLiteral("refused a connection from %1: the timing computer "
                                              "at %2 is connected (heard %3 s ago)")
                                   .arg(from, replaced, secondsText(current->silentFor())));
                continue;
            }
            // The timing computer itself, restarted: its old connection is left half open.
            qCWarning(lcLine).noquote()
                << QStringLiteral("dropped the connection from %1: a new one came from %2")
                       .arg(replaced, from);
        } else {
            qCInfo(lcLine).noquote() << "the timing computer connected from" << from;
        }
        takePeer(socket);
        // The reason says "in place of" only when a previous peer was displaced.
        Q_EMIT stateChanged(true, replaced.isEmpty() ? QStringLiteral("connected from ") + from
                                                     : QStringLiteral("connected from %1 "
                                                                      "(in place of %2)")
                                                           .arg(from, replaced));
    }
}

// The server keeps listening after a loss, so the next connection arrives through acceptPending as
// usual.
void TcpListenLine::peerLost(const QString &peer, const QString &why)
{
    qCWarning(lcLine).noquote() << QStringLiteral("lost the connection from %1: %2").arg(peer, why);
    Q_EMIT stateChanged(false,
                        QStringLiteral("%1 went away (%2); ").arg(peer, why) + waitingText());
}
