#pragma once

#include "discovery/serverslistmodel.h"

#include <QObject>
#include <QSet>
#include <QString>

class QUdpSocket;

// Finds the meet database servers on the attached networks. Each round makes sure the broadcast
// relay runs, broadcasts a request on every network, and listens for 10 s for the answers, which
// fill the server list. Rounds may overlap: each one's timers close only its own socket and stop
// only the relay it started.
class ServerDiscovery : public QObject
{
    Q_OBJECT

public:
    explicit ServerDiscovery(int challengeExponent, QObject *parent = nullptr);
    ~ServerDiscovery() override;

    // The folder the relay program is started from; the bridge's own by default.
    void setRelayDirectory(const QString &directory);
    // How long a round listens; 10 s unless a test shortens it.
    void setListenMilliseconds(int milliseconds);

    void discoverServers();

    ServersListModel &model() { return serversModel; }
    const ServersListModel::Records &records() const { return serverRecords; }
    bool isListening() const { return udpSocket != nullptr; }

Q_SIGNALS:
    // A server answered; its record is in the model.
    void serverAnswered(quint32 address);
    // A round stopped listening (its time was up, or a new round began); servers is how many
    // different servers answered it.
    void roundFinished(int servers);

public Q_SLOTS:
    void processPendingDatagrams();
    void onFreeSocket();

private:
    void freeSocket(QUdpSocket *socket);
    void stopRelay(qint64 id);

    int challengeExponent;
    QString relayDirectory;
    int listenMilliseconds = 10000;
    ServersListModel::Records serverRecords;
    ServersListModel serversModel;
    QUdpSocket *udpSocket = nullptr;
    // Relays this object started and has not stopped yet; a bridge that ends stops them too.
    QList<qint64> startedRelays;
    // The servers that answered the round now listening.
    QSet<quint32> roundAnswers;
};
