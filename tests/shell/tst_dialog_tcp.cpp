// The dialog with a network line, under the offscreen platform and inside a network namespace of
// the test's own: the port list holds the one line, named for what it is, red while no timing
// computer is connected.

#include "shell/kvhytekemulatordialog.h"
#include "support/hytekbytes.h"
#include "support/privatenetwork.h"
#include "support/windowedbridge.h"

#include <QComboBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr quint16 kPort = 4001;
const QString kRed = QStringLiteral("background-color: red;");

} // namespace

class TestDialogTcp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void portList_data();
    void portList();
};

void TestDialogTcp::initTestCase()
{
    QString why;
    if (!inPrivateNetworkNamespace(&why))
        QSKIP(qPrintable(why));
}

void TestDialogTcp::portList_data()
{
    QTest::addColumn<int>("role"); // NetworkLineOptions::Role
    QTest::addColumn<QString>("entry");

    QTest::newRow("listen") << int(NetworkLineOptions::Role::Listen)
                            << "TCP listening on 127.0.0.1:4001";
    QTest::newRow("connect") << int(NetworkLineOptions::Role::Connect) << "TCP to 127.0.0.1:4001";
}

void TestDialogTcp::portList()
{
    QFETCH(int, role);
    QFETCH(QString, entry);

    BridgeOptions options;
    options.discovery = false;
    options.network.role = NetworkLineOptions::Role(role);
    options.network.address = {QStringLiteral("127.0.0.1"), kPort};
    options.network.firstPause = std::chrono::milliseconds(50);
    options.network.longestPause = std::chrono::milliseconds(100);
    const bool listening = options.network.role == NetworkLineOptions::Role::Listen;

    QTcpServer server;
    if (!listening)
        QVERIFY(server.listen(QHostAddress::LocalHost, kPort));
    WindowedBridge window(options);
    KVHytekEmulatorDialog &dialog = window.dialog;
    auto *ports = dialog.findChild<QComboBox *>(QStringLiteral("cmbSerialPort"));
    QVERIFY(ports);
    QCOMPARE(ports->count(), 1);
    QCOMPARE(ports->currentText(), entry);
    if (listening)
        QCOMPARE(ports->styleSheet(), kRed);

    // The timing side comes: the list looks as it does for an open port.
    QTcpSocket own;
    QTcpSocket *timing = &own;
    if (listening) {
        own.connectToHost(QHostAddress::LocalHost, kPort);
        QVERIFY(own.waitForConnected(5000));
    } else {
        QTRY_VERIFY(server.hasPendingConnections());
        timing = server.nextPendingConnection();
    }
    QTRY_COMPARE(ports->styleSheet(), QString());
    timing->write(kWhoAreYou);
    QByteArray got;
    QTRY_COMPARE((got += timing->readAll()), kWhoIAm);

    // Choosing the one entry again changes nothing: the same connection still answers.
    ports->setCurrentIndex(-1);
    ports->setCurrentIndex(0);
    timing->write(kWhoAreYou);
    got.clear();
    QTRY_COMPARE((got += timing->readAll()), kWhoIAm);
    QCOMPARE(timing->state(), QAbstractSocket::ConnectedState);

    // And it goes: red again.
    server.close();
    timing->disconnectFromHost();
    QTRY_COMPARE(ports->styleSheet(), kRed);
}

QTEST_MAIN(TestDialogTcp)
#include "tst_dialog_tcp.moc"
