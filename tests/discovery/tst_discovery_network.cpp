// Discovery on a meet network made of network namespaces (server-networks.sh): two server
// networks, a responder on each, the meet database on one of them. This test runs on the timing
// host of that network, never in the machine's own namespace.

#include "core/bridgecore.h"
#include "discovery/discoveryprotocol.h"
#include "discovery/serverdiscovery.h"
#include "shell/kvhytekemulatordialog.h"
#include "support/bridgeline.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/ptypair.h"
#include "support/windowedbridge.h"

#include <QComboBox>
#include <QFile>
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

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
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
    void dialogKeepsTheNamedServer();
    void binaryFindsTheDatabaseByDiscovery();
    void namedServerOutlastsARound_data();
    void namedServerOutlastsARound();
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
    WindowedBridge window(options);
    KVHytekEmulatorDialog &dialog = window.dialog;
    auto *servers = dialog.findChild<QComboBox *>(QStringLiteral("cmbServers"));
    auto *competitions = dialog.findChild<QComboBox *>(QStringLiteral("cmbCompetitions"));

    // South answers first and is chosen; North, answering later, sorts above it, and the
    // selection stays with South.
    QTRY_COMPARE_WITH_TIMEOUT(servers->count(), 2, 5000);
    QCOMPARE(servers->itemText(0), QStringLiteral("Stadium North"));
    QCOMPARE(servers->currentText(), QStringLiteral("Stadium South"));
    QCOMPARE(window.core()->databaseServer().section(QLatin1Char(':'), 0, 0),
             qEnvironmentVariable("HYTEK_TEST_SERVER_B"));
    QCOMPARE(competitions->currentText(),
             QStringLiteral("Rhine-Meuse Regional Championships 2025"));
    QCOMPARE(dialog.currentCompetitionId(), 2);
}

void TestDiscoveryNetwork::dialogKeepsTheNamedServer()
{
    // The window started as the headless program would be: B's database named on the command
    // line, with the login of the settings.
    const MeetDbEnv database = MeetDbEnv::load();
    QVERIFY2(database.isAvailable(), qPrintable(database.why));
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");
    BridgeOptions options;
    database.applyTo(options.database);
    options.listSystemPorts = false;
    options.firstPort = pty.slaveName();
    options.databaseHost = qEnvironmentVariable("HYTEK_TEST_SERVER_B");
    options.databasePort = database.port;
    options.competitionId = 2;
    const QString named = QStringLiteral("%1:%2").arg(options.databaseHost).arg(database.port);

    WindowedBridge window(options);
    KVHytekEmulatorDialog &dialog = window.dialog;
    auto *core = window.core();
    auto *servers = dialog.findChild<QComboBox *>(QStringLiteral("cmbServers"));
    QSignalSpy chosen(core, &BridgeCore::serverChosen);
    QSignalSpy switched(core, &BridgeCore::databaseChosen);
    QCOMPARE(servers->placeholderText(), named);
    QTRY_COMPARE(dialog.currentCompetitionId(), 2);

    // Both servers fill the list, South first: the list shows the named server, no row, and the
    // database stays the one named.
    QTRY_COMPARE_WITH_TIMEOUT(servers->count(), 2, 5000);
    QCOMPARE(servers->currentIndex(), -1);
    QCOMPARE(chosen.count(), 0);
    QCOMPARE(switched.count(), 0);
    QCOMPARE(core->databaseServer(), named);
    QVERIFY(pty.write(request("SLM", "7,1,2,0,1")));
    QVERIFY(pty.readPackets(1).startsWith(kHeat2));

    // The operator's own pick in the list switches: North, which has no database.
    QTest::keyClick(servers, Qt::Key_Down);
    QCOMPARE(servers->currentText(), QStringLiteral("Stadium North"));
    QCOMPARE(switched.count(), 1);
    QCOMPARE(core->databaseServer().section(QLatin1Char(':'), 0, 0),
             qEnvironmentVariable("HYTEK_TEST_SERVER_A"));
    QVERIFY(pty.write(request("SLM", "7,1,2,0,1")));
    QCOMPARE(pty.readPackets(1, 10000), reply("SLR", "NOK", false));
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

void TestDiscoveryNetwork::namedServerOutlastsARound_data()
{
    QTest::addColumn<QByteArray>("named"); // the variable holding the server's address
    QTest::addColumn<QByteArray>("startList");

    QTest::newRow("server B, with the database, is kept")
        << QByteArray("HYTEK_TEST_SERVER_B") << kHeat2;
    QTest::newRow("server A, without one, is not swapped for B")
        << QByteArray("HYTEK_TEST_SERVER_A") << reply("SLR", "NOK", false);
}

void TestDiscoveryNetwork::namedServerOutlastsARound()
{
    QFETCH(QByteArray, named);
    QFETCH(QByteArray, startList);

    // The login comes from the settings, as for any server named on the command line; the port
    // is B's, which nothing on A listens on.
    const MeetDbEnv database = MeetDbEnv::load();
    QVERIFY2(database.isAvailable(), qPrintable(database.why));
    const QProcessEnvironment login = database.bridgeLogin();
    QTemporaryDir logDir;
    QVERIFY(logDir.isValid());
    BridgeLine::Launch launch(
        QStringLiteral(HYTEKBRIDGE_PATH),
        {QStringLiteral("--headless"), QStringLiteral("--database"),
         QStringLiteral("%1:%2").arg(qEnvironmentVariable(named.constData())).arg(database.port),
         QStringLiteral("--competition"), QStringLiteral("2")},
        BridgeLine::Network::Shared, login);
    launch.logFile = logDir.filePath(QStringLiteral("bridge.log"));
    BridgeLine bridge;
    QVERIFY2(bridge.isValid(), "no pseudo-terminal available");
    QVERIFY(bridge.start(launch));

    // Both servers answer the bridge's first round, B at once and A late.
    const auto answered = [](const char *server) {
        return QStringLiteral("server %1 answered").arg(qEnvironmentVariable(server));
    };
    QTRY_VERIFY_WITH_TIMEOUT(fileText(launch.logFile).contains(answered("HYTEK_TEST_SERVER_A")) &&
                                 fileText(launch.logFile).contains(answered("HYTEK_TEST_SERVER_B")),
                             10000);
    // The bridge handles the line after the answers it has read, and its database work in the
    // order it was handed in: what the answers set going is done once this WHM is answered.
    QCOMPARE(bridge.exchange({}), QByteArray());
    const QString log = fileText(launch.logFile);
    QVERIFY2(!log.contains(QLatin1String("switching the meet database")), qPrintable(log));
    const QByteArray got = bridge.exchange(request("SLM", "7,1,2,0,1"));
    QVERIFY2(got.startsWith(startList), got.constData());
}

QTEST_MAIN(TestDiscoveryNetwork)
#include "tst_discovery_network.moc"
