// The real hytekbridge program, in a network namespace of its own, answering on a
// pseudo-terminal as FinishLynx would see it.

#include "support/bridgeline.h"
#include "support/hytekbytes.h"

#include <QDate>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

class TestBridgeBinary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void version();
    void answersWithoutDatabase();
};

void TestBridgeBinary::version()
{
    QProcess bridge;
    bridge.start(QStringLiteral(HYTEKBRIDGE_PATH), {QStringLiteral("--version")});
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), 0);
    QCOMPARE(bridge.readAllStandardOutput(), QByteArray("hytekbridge 201508121\n"));
}

void TestBridgeBinary::answersWithoutDatabase()
{
    if (!BridgeLine::canUnshareNetwork())
        QSKIP("cannot create a network namespace here (unshare -n needs root)");
    BridgeLine bridge;
    QVERIFY2(bridge.isValid(), "no pseudo-terminal available");
    QVERIFY(bridge.start({QStringLiteral(HYTEKBRIDGE_PATH), {}}));

    QCOMPARE(bridge.ask(request("HFL", {})), reply("HMM", "Kavelin version 201508121", true));
    const QByteArray facts = bridge.ask(request("SFM", {}));
    const auto match = QRegularExpression(QStringLiteral("^\\x01SFR\\x02(\\d\\d/\\d\\d/\\d\\d),"
                                                         "([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d,"
                                                         "1234\\x04$"))
                           .match(QString::fromLatin1(facts));
    QVERIFY2(match.hasMatch(), facts.constData());
    const QDate sent =
        QDate::fromString(match.captured(1), QStringLiteral("dd/MM/yy")).addYears(100);
    QVERIFY(qAbs(sent.daysTo(QDate::currentDate())) <= 1);

    // Without a database server every start list is the answer for nothing found.
    QCOMPARE(bridge.ask(request("SLM", "1,1,1,0,1")), reply("SLR", "NOK", false));

    // A termination request ends the window's program cleanly too: the window hides to the
    // tray on a close request, which must not hold the program up.
    bridge.process().terminate();
    QVERIFY(bridge.process().waitForFinished(10000));
    QCOMPARE(bridge.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestBridgeBinary)
#include "tst_bridge_binary.moc"
