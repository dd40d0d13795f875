// The hytek-linecheck program over TCP, inside a network namespace of the test's own: with
// --connect it reaches the test, with --listen the test connects to it, and the test plays the
// bridge on its end, as tst_linecheck_line does on a pseudo-terminal. The report is the same as
// over a serial line.

#include "support/hytekbytes.h"
#include "support/privatenetwork.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// One request the program must send and the pieces of the answer, each written on its own; an
// empty piece closes the connection.
struct Exchange
{
    QByteArray request;
    QByteArrayList replyPieces;
};

constexpr quint16 kPort = 4001;
const QString kAddress = QStringLiteral("127.0.0.1:4001");

// The next request from the program, the event loop running while it comes.
QByteArray nextRequest(QTcpSocket &line, QByteArray &buffer)
{
    (void)QTest::qWaitFor(
        [&] {
            buffer += line.readAll();
            return buffer.contains('\x04') || line.state() != QAbstractSocket::ConnectedState;
        },
        10000);
    const qsizetype end = buffer.indexOf('\x04') + 1;
    const QByteArray request = buffer.left(end);
    buffer.remove(0, end);
    return request;
}

} // namespace

Q_DECLARE_METATYPE(Exchange)

class TestLineCheckTcp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exchange_data();
    void exchange();
    void noBridge_data();
    void noBridge();
};

void TestLineCheckTcp::initTestCase()
{
    QString why;
    if (!inPrivateNetworkNamespace(&why))
        QSKIP(qPrintable(why));
}

void TestLineCheckTcp::exchange_data()
{
    QTest::addColumn<QString>("mode"); // how the program reaches the test: connect or listen
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<Exchange>>("exchanges");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("printed");

    for (const char *mode : {"connect", "listen"}) {
        QTest::addRow("%s: a reply over three segments", mode)
            << QString::fromLatin1(mode) << QStringLiteral("WHM")
            << QList<Exchange>{{kWhoAreYou,
                                {QByteArray("\x01WH"), QByteArray("R\x02Kavelin"),
                                 QByteArray(" - Hytek\x04")}}}
            << 0
            << QStringLiteral("[1] WHM\n"
                              "    sent      <SOH>WHM<STX><EOT>\n"
                              "    received  <SOH>WHR<STX>Kavelin - Hytek<EOT>\n"
                              "    ok        WHR, no checksum\n"
                              "1 request, 1 answered, 0 failed\n");
        QTest::addRow("%s: two requests", mode)
            << QString::fromLatin1(mode) << QStringLiteral("HFL\nWHM")
            << QList<Exchange>{{kPing, {kPingReply}}, {kWhoAreYou, {kWhoIAm}}} << 0
            << QStringLiteral("    ok        HMM, checksum 000009CF good\n");
        QTest::addRow("%s: the bridge closes the connection in a reply", mode)
            << QString::fromLatin1(mode) << QStringLiteral("WHM\nHFL")
            << QList<Exchange>{{kWhoAreYou, {QByteArray("\x01WHR\x02Kav"), QByteArray()}}} << 1
            << QStringLiteral("    FAILED    cannot read: The remote host closed the connection\n");
    }
}

void TestLineCheckTcp::exchange()
{
    QFETCH(QString, mode);
    QFETCH(QString, script);
    QFETCH(QList<Exchange>, exchanges);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);

    QTcpServer server;
    if (mode == QLatin1String("connect"))
        QVERIFY(server.listen(QHostAddress::LocalHost, kPort));
    QProcess tool;
    tool.start(QStringLiteral(HYTEK_LINECHECK_PATH),
               {QLatin1String("--") + mode, kAddress, QStringLiteral("--timeout"),
                QStringLiteral("5000"), QStringLiteral("--script"), QStringLiteral("-")});
    QVERIFY(tool.waitForStarted(5000));
    tool.write(script.toUtf8());
    tool.closeWriteChannel();

    QTcpSocket *line = nullptr;
    QTcpSocket ownSocket;
    if (mode == QLatin1String("connect")) {
        QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 10000));
        line = server.nextPendingConnection();
    } else {
        // The program listens once it has read its script.
        QVERIFY(QTest::qWaitFor(
            [&] {
                ownSocket.abort();
                ownSocket.connectToHost(QHostAddress::LocalHost, kPort);
                return ownSocket.waitForConnected(200);
            },
            10000));
        line = &ownSocket;
    }

    QByteArray buffer;
    for (const Exchange &exchange : exchanges) {
        QCOMPARE(nextRequest(*line, buffer), exchange.request);
        for (const QByteArray &piece : exchange.replyPieces) {
            if (piece.isEmpty()) {
                line->disconnectFromHost();
                break;
            }
            line->write(piece);
            line->flush();
            QTest::qWait(20);
        }
    }
    // It may have ended while the test's event loop ran.
    QVERIFY(tool.state() == QProcess::NotRunning || tool.waitForFinished(10000));
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit, qPrintable(out));
    QCOMPARE(tool.exitCode(), exitCode);
    QVERIFY2(out.contains(printed), qPrintable(out));
}

void TestLineCheckTcp::noBridge_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("printed");

    QTest::newRow("connect: nobody listens")
        << "connect"
        << "hytek-linecheck: cannot connect to 127.0.0.1:4001: Connection refused";
    QTest::newRow("listen: nobody connects")
        << "listen"
        << "hytek-linecheck: the bridge did not connect to 127.0.0.1:4001 within 300 ms";
}

void TestLineCheckTcp::noBridge()
{
    QFETCH(QString, mode);
    QFETCH(QString, printed);

    QProcess tool;
    tool.start(QStringLiteral(HYTEK_LINECHECK_PATH),
               {QLatin1String("--") + mode, kAddress, QStringLiteral("--timeout"),
                QStringLiteral("300"), QStringLiteral("WHM")});
    QVERIFY(tool.waitForFinished(10000));
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY2(err.contains(printed), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestLineCheckTcp)
#include "tst_linecheck_tcp.moc"
