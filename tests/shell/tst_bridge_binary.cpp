// The real hytekbridge program, started in a network namespace of its own (so nothing it sends can
// leave this machine), answering on a pseudo-terminal as FinishLynx would see it.

#include "ptypair.h"

#include <QDate>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

const QString bridgePath = QStringLiteral(HYTEKBRIDGE_PATH);

bool canUnshareNetwork()
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
    return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

} // namespace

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
    bridge.start(bridgePath, {QStringLiteral("--version")});
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), 0);
    QVERIFY(bridge.readAllStandardOutput().contains("201508121"));
}

void TestBridgeBinary::answersWithoutDatabase()
{
    if (!canUnshareNetwork())
        QSKIP("cannot create a network namespace here (unshare -n needs root or user namespaces)");
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");

    QProcess bridge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    bridge.setProcessEnvironment(env);
    bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bridge.start(QStringLiteral("unshare"),
                 {QStringLiteral("-n"), bridgePath, QStringLiteral("--port"), pty.slaveName()});
    QVERIFY(bridge.waitForStarted(5000));

    // Ask until the bridge has opened its end of the line; unanswered asks are simply lost.
    QByteArray reply;
    for (int attempt = 0; attempt < 100 && reply.isEmpty(); ++attempt) {
        QVERIFY(pty.write(QByteArray("\x01WHM\x02\x04")));
        reply = pty.readPackets(1, 200);
    }
    QCOMPARE(reply, QByteArray("\x01WHR\x02Kavelin - Hytek\x04"));

    QVERIFY(pty.write(QByteArray("\x01HFL\x02\x04")));
    QCOMPARE(pty.readPackets(1), QByteArray("\x01HMM\x02Kavelin version 201508121\x03"
                                            "CHK=000009CF\x04"));

    QVERIFY(pty.write(QByteArray("\x01SFM\x02\x04")));
    const QByteArray facts = pty.readPackets(1);
    const auto match =
        QRegularExpression(QStringLiteral("^\\x01SFR\\x02(\\d\\d/\\d\\d/\\d\\d),"
                                          "([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d,1234\\x04$"))
            .match(QString::fromLatin1(facts));
    QVERIFY2(match.hasMatch(), facts.constData());
    const QDate sent =
        QDate::fromString(match.captured(1), QStringLiteral("dd/MM/yy")).addYears(100);
    QVERIFY(qAbs(sent.daysTo(QDate::currentDate())) <= 1);

    bridge.terminate();
    QVERIFY(bridge.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestBridgeBinary)
#include "tst_bridge_binary.moc"
