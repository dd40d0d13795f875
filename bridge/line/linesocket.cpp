#include "line/linesocket.h"

#include "line/keepalive.h"
#include "line/linelog.h"
#include "line/peeraddress.h"

#include <QTcpSocket>

LineSocket::LineSocket(QTcpSocket *socket, const NetworkLineOptions &options, QObject *parent)
    : QObject(parent), socket(socket), maxUnsentBytes(options.maxUnsentBytes)
{
    socket->setParent(this);
    peerName = addressText(socket->peerAddress(), socket->peerPort());
    address = plainAddress(socket->peerAddress());
    lastHeard.start();
    // Every write is one whole packet, and the timing software waits for each reply: holding a
    // small reply back until the previous one is acknowledged would only delay it.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QString why;
    if (!enableKeepAlive(socket->socketDescriptor(), options.keepAlive, &why))
        qCWarning(lcLine).noquote()
            << QStringLiteral("no keepalive on the connection with %1 (%2): a peer that vanishes "
                              "may go unnoticed")
                   .arg(peerName, why);

    connect(socket, &QTcpSocket::readyRead, this, &LineSocket::readAvailable);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        finish(this->socket->error() == QAbstractSocket::RemoteHostClosedError
                   ? QStringLiteral("the peer closed the connection")
                   : this->socket->errorString());
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this] {
        if (this->socket->state() != QAbstractSocket::ConnectedState)
            finish(this->socket->errorString());
    });
    // Bytes that came with the connection are read once the owner has connected to the signals.
    QMetaObject::invokeMethod(this, &LineSocket::readAvailable, Qt::QueuedConnection);
}

LineSocket::~LineSocket()
{
    abort();
}

bool LineSocket::send(const QByteArray &packet)
{
    if (ended)
        return false;
    if (socket->write(packet) != packet.size()) {
        finish(socket->errorString());
        return false;
    }
    const qint64 unsent = socket->bytesToWrite();
    if (unsent > maxUnsentBytes) {
        finish(QStringLiteral("it has left %1 bytes of replies unread").arg(unsent));
        return false;
    }
    return true;
}

void LineSocket::abort()
{
    if (ended)
        return;
    ended = true;
    socket->disconnect(this);
    socket->abort();
}

void LineSocket::readAvailable()
{
    if (ended)
        return;
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty())
        return;
    lastHeard.start();
    const QList<QByteArray> packets = framer.feed(chunk);
    for (const QByteArray &packet : packets) {
        Q_EMIT packetReceived(packet);
        // The receiver may have let this peer go in the meantime.
        if (ended)
            return;
    }
}

void LineSocket::finish(const QString &why)
{
    if (ended)
        return;
    // Whole packets that arrived before the end still count: a results table the timing
    // software sent just before its connection broke is stored all the same.
    readAvailable();
    if (ended)
        return;
    if (!framer.pending().isEmpty())
        qCInfo(lcLine).noquote()
            << QStringLiteral(
                   "dropped %1 bytes from %2: a packet cut off when the connection ended")
                   .arg(framer.pending().size())
                   .arg(peerName);
    abort();
    Q_EMIT closed(why);
}
