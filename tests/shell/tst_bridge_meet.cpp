// The real hytekbridge program answering from a real meet database: this test runs inside a
// network namespace of its own (tests/support/in-netns.sh), starts a PostgreSQL cluster there and
// the bridge beside it, and talks to the bridge on a pseudo-terminal as FinishLynx would.

#include "bridgeprocess.h"
#include "databasesettings.h"
#include "meetdatabase.h"
#include "meetdbenv.h"
#include "ptypair.h"

#include <QTest>

namespace {

bool runScript(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(HYTEK_PG_CLUSTER_SCRIPT), arguments);
    return process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

class TestBridgeMeet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void startListsAndNotices();

private:
    QTemporaryDir stateDir;
    bool started = false;
    MeetDbEnv env;
};

void TestBridgeMeet::initTestCase()
{
    QVERIFY(stateDir.isValid());
    if (!runScript({QStringLiteral("start"), stateDir.path()}))
        QSKIP("could not start a PostgreSQL cluster in this namespace");
    started = true;
    qputenv("HYTEK_TEST_PG_ENV", stateDir.filePath(QStringLiteral("connection.env")).toLocal8Bit());
    env = MeetDbEnv::load();
    QVERIFY2(env.isAvailable(), qPrintable(env.why));
}

void TestBridgeMeet::cleanupTestCase()
{
    if (started)
        runScript({QStringLiteral("stop"), stateDir.path()});
}

void TestBridgeMeet::startListsAndNotices()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");

    QProcessEnvironment credentials;
    credentials.insert(QStringLiteral("HYTEK_DB_USER"), env.user);
    credentials.insert(QStringLiteral("HYTEK_DB_PASSWORD"), env.password);
    credentials.insert(QStringLiteral("HYTEK_DB_NAME"), env.database);
    BridgeProcess bridge;
    QVERIFY(bridge.start(pty,
                         {QStringLiteral("--database"),
                          QStringLiteral("%1:%2").arg(env.host).arg(env.port),
                          QStringLiteral("--competition"), QStringLiteral("2")},
                         BridgeProcess::SharedNamespace, credentials));

    // The 400m Men's second heat: an unnamed round.
    QVERIFY(pty.write(QByteArray("\x01SLM\x02"
                                 "7,1,2,0,1\x04")));
    const QByteArray reply = pty.readPackets(1);
    QVERIFY2(reply.startsWith("\x01SLR\x02"
                              "7,1,2,0, heat 2\r"),
             reply.constData());
    QVERIFY(reply.endsWith("\r\x04"));

    // 110m hurdles Men: Latin-1 on the wire, "?" for the letter outside it.
    QVERIFY(pty.write(QByteArray("\x01SLM\x02"
                                 "4,1,1,0,1\x04")));
    QCOMPARE(pty.readPackets(1), QByteArray("\x01SLR\x02"
                                            "4,1,1,0, heat 1\r"
                                            "2,068,Claes Pieter,1998,Kempen Atletiek\r"
                                            "3,069,Strau\xDF Jonas,1997,Rheinufer LG\r"
                                            "4,070,Nov\xE1k Ond?ej,1996,LG Eifel-Ahr, Seniors\r"
                                            "5,,Hoffmann Tim,2002,TV D\xFCsseltal\r"
                                            "6,071,Romano Luca,0,Individual entry\r"
                                            "7,072,Willems Bram,2000,AC Maasvallei\r"
                                            "\x04"));

    // A next-event notice gets no reply, but is recorded; the WHM after it shows the bridge has
    // handled it.
    QVERIFY(pty.write(QByteArray("\x01NXE\x02"
                                 "7,1,2\x04\x01WHM\x02\x04")));
    QCOMPARE(pty.readPackets(1), QByteArray("\x01WHR\x02Kavelin - Hytek\x04"));

    env.applyTo(*DatabaseSettings::instance());
    MeetDatabase db(*DatabaseSettings::instance());
    const SqlResult notices = db.run(QStringLiteral("SELECT type, data FROM whatishappening"));
    QCOMPARE(notices.rows.size(), 1);
    QCOMPARE(notices.rows[0], (QVariantList{QStringLiteral("quillotek next event"),
                                            QStringLiteral("22;hytek emulator")}));
}

QTEST_GUILESS_MAIN(TestBridgeMeet)
#include "tst_bridge_meet.moc"
