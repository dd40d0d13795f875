// Discovery on a meet network made of network namespaces (server-networks.sh): two server
// networks, a responder on each, the meet database on one of them. This test runs on the timing
// host of that network, never in the machine's own namespace.

#include "database/databasesettings.h"
#include "discovery/discoveryprotocol.h"
#include "discovery/serverdiscovery.h"
#include "shell/kvhytekemulatordialog.h"
#include "support/bridgeline.h"
#include "support/hytekbytes.h"

#include <QComboBox>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>

namespace {

// The start of the demo meet's start list for the 400m Men's second heat, as B's database has
// it.
const QByteArray kHeat2 = "\x01SLR\x02"
                          "7,1,2,0, heat 2\r";

quint32 addressOf(const char *variable)
{
    return QHostAddress(qEnvironmentVariable(variable)).toIPv4Address();
}

} // namespace

class TestDiscoveryNetwork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void bothServersInAddressOrder();
    void overlappingRoundsKeepTheirAnswers();
    void dialogSwitchesToTheFirstAnswer();
    void binaryFindsTheDatabaseByDiscovery();
};

void TestDiscoveryNetwork::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HYTEK_TEST_SERVER_A"))
        QSKIP("run through server-networks.sh (ctest does), which builds the meet network");
}

void TestDiscoveryNetwork::bothServersInAddressOrder()
{
    // No relay in this folder: the round still reaches both networks directly.
    QTemporaryDir noRelay;
    ServerDiscovery discovery(3);
    discovery.setRelayDirectory(noRelay.path());
    QSignalSpy answered(&discovery, &ServerDiscovery::serverAnswered);
    discovery.discoverServers();
    QVERIFY(discovery.isListening());

    QTRY_VERIFY_WITH_TIMEOUT(discovery.records().size() == 2, 5000);
    ServersListModel &model = discovery.model();
    QCOMPARE(model.keyAt(0), addressOf("HYTEK_TEST_SERVER_A"));
    QCOMPARE(model.keyAt(1), addressOf("HYTEK_TEST_SERVER_B"));
    QCOMPARE(model.data(model.index(0)).toString(), QStringLiteral("Stadium North"));
    QCOMPARE(model.data(model.index(1)).toString(), QStringLiteral("Stadium South"));
    // The answering server's login, port included.
    const ServerLogin login = serverLogin(model.keyAt(1), model.recordFor(model.keyAt(1)));
    QCOMPARE(login.host, qEnvironmentVariable("HYTEK_TEST_SERVER_B"));
    QCOMPARE(login.user, QStringLiteral("test"));
    QVERIFY(login.port != 5432);
}

void TestDiscoveryNetwork::overlappingRoundsKeepTheirAnswers()
{
    // Server A answers 800 ms late. The first round's timer fires while the second round listens,
    // and must not close the second round's socket: A's answer to the second round comes after it.
    ServerDiscovery discovery(1);
    discovery.setListenMilliseconds(1000);
    QSignalSpy answered(&discovery, &ServerDiscovery::serverAnswered);
    discovery.discoverServers();
    QTest::qWait(500);
    discovery.discoverServers();

    // Round 2 began at 500 ms; round 1's timer fires at 1000 ms; A answers round 2 at ~1300 ms.
    QTRY_VERIFY_WITH_TIMEOUT(
        !answered.isEmpty() && answered.last().at(0).toUInt() == addressOf("HYTEK_TEST_SERVER_A") &&
            answered.count() >= 3,
        3000);
    QTRY_VERIFY_WITH_TIMEOUT(!discovery.isListening(), 3000);
}

void TestDiscoveryNetwork::dialogSwitchesToTheFirstAnswer()
{
    BridgeOptions options;
    options.listSystemPorts = false;
    KVHytekEmulatorDialog dialog(options);
    auto *servers = dialog.findChild<QComboBox *>(QStringLiteral("cmbServers"));
    auto *competitions = dialog.findChild<QComboBox *>(QStringLiteral("cmbCompetitions"));

    // South answers first and is chosen; North, answering later, sorts above it, and the
    // selection stays with South.
    QTRY_COMPARE_WITH_TIMEOUT(servers->count(), 2, 5000);
    QCOMPARE(servers->itemText(0), QStringLiteral("Stadium North"));
    QCOMPARE(servers->currentText(), QStringLiteral("Stadium South"));
    QCOMPARE(DatabaseSettings::instance()->hostName, qEnvironmentVariable("HYTEK_TEST_SERVER_B"));
    QCOMPARE(competitions->currentText(),
             QStringLiteral("Rhine-Meuse Regional Championships 2025"));
    QCOMPARE(dialog.currentCompetitionId(), 2);
}

void TestDiscoveryNetwork::binaryFindsTheDatabaseByDiscovery()
{
    BridgeLine bridge;
    QVERIFY2(bridge.isValid(), "no pseudo-terminal available");
    QVERIFY(bridge.start({QStringLiteral(HYTEKBRIDGE_PATH), {}, BridgeLine::Network::Shared}));

    // The database is reachable only at the address that discovery found.
    QByteArray answer;
    QTRY_VERIFY2_WITH_TIMEOUT((answer = bridge.ask(request("SLM", "7,1,2,0,1"))).startsWith(kHeat2),
                              answer.constData(), 15000);
}

QTEST_MAIN(TestDiscoveryNetwork)
#include "tst_discovery_network.moc"
