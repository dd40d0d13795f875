#pragma once

#include "bridgeoptions.h"
#include "hytekdispatcher.h"
#include "meetanswers.h"
#include "meetdatabase.h"
#include "resultsintake.h"
#include "resultsjournal.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class DatabaseSettings;
class MeetContext;
class SerialComThread;
class ServerDiscovery;

// Everything the bridge does apart from its window: the serial link, the meet database with the
// answers and the results intake behind the dispatcher, and server discovery. The dialog and the
// headless program each own one and supply the operator's choice of competition and session.
class BridgeCore : public QObject
{
    Q_OBJECT

public:
    BridgeCore(MeetContext &context, const BridgeOptions &options, int challengeExponent,
               QObject *parent = nullptr);
    ~BridgeCore() override;

    SerialComThread *serialLink() const { return serialThread; }
    ServerDiscovery &serverDiscovery() const { return *discovery; }
    DatabaseSettings &databaseSettings() const { return *dbSettings; }
    MeetDatabase &database() const { return *meetDatabase; }

    // The ports to offer: the one named on the command line first, then the system's own.
    QStringList portNames() const;

    // The reply to one packet from the line, if it gets one.
    std::optional<HytekReply> replyTo(const QByteArray &packet);
    void sendReply(const QString &code, const QString &body, bool withChecksum);
    // Answers one packet on the line: replyTo, then sendReply.
    void handlePacket(const QByteArray &packet);

    // One discovery round, unless discovery is switched off.
    void discoverServers();
    // Switches the meet database to a discovered server. False when that server is the one in
    // use already: a row that only moved in the list is no change of server.
    bool useServer(quint32 address);
    // Switches the meet database to a host named on the command line (port 0: keep the port).
    void useDatabaseHost(const QString &host, int port);

private:
    BridgeOptions options;
    SerialComThread *serialThread = nullptr;
    DatabaseSettings *dbSettings = nullptr;
    std::unique_ptr<MeetDatabase> meetDatabase;
    std::unique_ptr<MeetAnswers> meetAnswers;
    ResultsJournal resultsJournal;
    std::unique_ptr<ResultsIntake> resultsIntake;
    std::unique_ptr<HytekDispatcher> dispatcher;
    ServerDiscovery *discovery = nullptr;
    std::optional<quint32> usedServerAddress;
};
