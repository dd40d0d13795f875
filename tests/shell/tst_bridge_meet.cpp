// The real hytekbridge program answering from a real meet database: this test runs inside a
// network namespace of its own (tests/support/in-netns.sh), starts a PostgreSQL cluster there and
// the bridge beside it, and talks to the bridge on a pseudo-terminal as FinishLynx would.

#include "database/meetdatabase.h"
#include "support/bridgeline.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"
#include "support/privatenetwork.h"

#include <QTest>

#include <map>
#include <memory>

namespace {

// The 110m hurdles Men as a schedule request's start list (participation ids 103 to 108).
const QByteArray kHurdlesStartList = "4,1,1,110m hurdles Men heat 1\r"
                                     ",068,2,Claes,Pieter,Kempen Atletiek (1998),103\r"
                                     ",069,3,Strau\xDF,Jonas,Rheinufer LG (1997),104\r"
                                     ",070,4,Nov\xE1k,Ond?ej,\"LG Eifel-Ahr, Seniors (1996)\",105\r"
                                     ",,5,Hoffmann,Tim,TV D\xFCsseltal (2002),106\r"
                                     ",071,6,Romano,Luca,Individual entry (0),107\r"
                                     ",072,7,Willems,Bram,AC Maasvallei (2000),108\r";

// The 110m hurdles Men as a start list, Ondřej Novák's first name as the line's code set gives it.
QByteArray hurdlesStartList(const QByteArray &ondrej)
{
    return "4,1,1,0, heat 1\r"
           "2,068,Claes Pieter,1998,Kempen Atletiek\r"
           "3,069,Strau\xDF Jonas,1997,Rheinufer LG\r"
           "4,070,Nov\xE1k " +
           ondrej +
           ",1996,\"LG Eifel-Ahr, Seniors\"\r"
           "5,,Hoffmann Tim,2002,TV D\xFCsseltal\r"
           "6,071,Romano Luca,0,Individual entry\r"
           "7,072,Willems Bram,2000,AC Maasvallei\r";
}

} // namespace

class TestBridgeMeet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void startListsAndNotices();
    void answersOnTheLine_data();
    void answersOnTheLine();
    void sessionFromTheCommandLine();
    void headlessServesAndEndsOnSigterm();

private:
    BridgeLine::Launch launchFor(const QStringList &arguments) const;
    BridgeLine *bridgeFor(const QString &choice);

    // Bridges the rows share, each on its own line, by a short name: "none" has no database,
    // "2" is competition 2 with all sessions, "2/5" competition 2 with session 5.
    std::map<QString, std::unique_ptr<BridgeLine>> bridges;
    OwnMeetServer server;
    MeetDbEnv env;
};

void TestBridgeMeet::initTestCase()
{
    QString why;
    if (!inPrivateNetworkNamespace(&why))
        QSKIP(qPrintable(why));
    if (!server.start())
        QSKIP("could not start a PostgreSQL cluster in this namespace");
    env = server.env();
    QVERIFY2(env.isAvailable(), qPrintable(env.why));
}

void TestBridgeMeet::cleanupTestCase()
{
    bridges.clear();
    server.stop();
}

// The bridge beside the test's cluster, logging in with the cluster's credentials.
BridgeLine::Launch TestBridgeMeet::launchFor(const QStringList &arguments) const
{
    return {QStringLiteral(HYTEKBRIDGE_PATH), arguments, BridgeLine::Network::Shared,
            env.bridgeLogin()};
}

void TestBridgeMeet::startListsAndNotices()
{
    // Discovery stays on: the named server is used all the same.
    BridgeLine bridge;
    QVERIFY2(bridge.isValid(), "no pseudo-terminal available");
    QVERIFY(bridge.start(launchFor({QStringLiteral("--database"),
                                    QStringLiteral("%1:%2").arg(env.host).arg(env.port),
                                    QStringLiteral("--competition"), QStringLiteral("2")})));

    // The 400m Men's second heat: an unnamed round.
    const QByteArray startList = bridge.ask(request("SLM", "7,1,2,0,1"));
    QVERIFY2(startList.startsWith("\x01SLR\x02"
                                  "7,1,2,0, heat 2\r"),
             startList.constData());
    QVERIFY(startList.endsWith("\r\x04"));

    // 110m hurdles Men: Latin-1 on the wire, "?" for the letter outside it.
    QCOMPARE(bridge.ask(request("SLM", "4,1,1,0,1")),
             reply("SLR", hurdlesStartList("Ond?ej"), false));

    // A next-event notice gets no reply, but is recorded; the ping after it shows the bridge has
    // handled it.
    QCOMPARE(bridge.exchange(request("NXE", "7,1,2")), QByteArray());

    MeetDatabase db(env.settings());
    const SqlResult notices = db.run(QStringLiteral("SELECT type, data FROM whatishappening"));
    QCOMPARE(notices.rows.size(), 1);
    QCOMPARE(notices.rows[0], (QVariantList{QStringLiteral("quillotek next event"),
                                            QStringLiteral("22;hytek emulator")}));
}

BridgeLine *TestBridgeMeet::bridgeFor(const QString &choice)
{
    std::unique_ptr<BridgeLine> &slot = bridges[choice];
    if (slot)
        return slot.get();
    auto bridge = std::make_unique<BridgeLine>();
    QStringList arguments{QStringLiteral("--no-discovery")};
    // "2@windows-1250": the line in that code set.
    const QString meet = choice.section(QLatin1Char('@'), 0, 0);
    if (choice.contains(QLatin1Char('@')))
        arguments << QStringLiteral("--code-set") << choice.section(QLatin1Char('@'), 1);
    if (meet != QLatin1String("none")) {
        arguments << QStringLiteral("--database")
                  << QStringLiteral("%1:%2").arg(env.host).arg(env.port)
                  << QStringLiteral("--competition") << meet.section(QLatin1Char('/'), 0, 0);
        if (meet.contains(QLatin1Char('/')))
            arguments << QStringLiteral("--session") << meet.section(QLatin1Char('/'), 1);
    }
    if (!bridge->start(launchFor(arguments)))
        return nullptr;
    slot = std::move(bridge);
    return slot.get();
}

void TestBridgeMeet::answersOnTheLine_data()
{
    QTest::addColumn<QString>("bridge");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray notFound = "0,,,,,\r";
    const QByteArray maarten = "073,Peeters,Maarten,Kempen Atletiek (1995)\r";
    const QByteArray sanne = "042,Bakker,Sanne,Rheinufer LG (2000)\r";

    // The line's code set as the timing software is set: Windows-1250 has the Czech ř of
    // "Ondřej" (0xF8) that Latin-1 lacks, and its á, ß and ü sit where Latin-1 has them.
    QTest::newRow("SLM in windows-1250") << "2@windows-1250" << request("SLM", "4,1,1,0,1")
                                         << reply("SLR",
                                                  hurdlesStartList("Ond\xF8"
                                                                   "ej"),
                                                  false);
    QTest::newRow("SLM in windows-1252: ? for the letter it lacks")
        << "2@windows-1252" << request("SLM", "4,1,1,0,1")
        << reply("SLR", hurdlesStartList("Ond?ej"), false);

    // Number 42 is Sanne Bakker's bib "042" and Maarten Peeters's licence "000042".
    QTest::newRow("IDM M") << "2" << request("IDM", "42,M")
                           << reply("IDR", "073,M,Peeters,Maarten,1995,Kempen Atletiek\r", false);
    QTest::newRow("IDM F, number 0042")
        << "2" << request("IDM", "0042,F")
        << reply("IDR", "042,F,Bakker,Sanne,2000,Rheinufer LG\r", false);
    // Chloe Dubois, bib "020", is a woman: IDM's lower-case m restricts nothing, IRQ's does.
    QTest::newRow("IDM lower-case m")
        << "2" << request("IDM", "20,m")
        << reply("IDR", "020,F,Dubois,Chlo\xE9,1999,Athl\xE9 Club Li\xE8ge-Ouest\r", false);
    QTest::newRow("IRQ lower-case m")
        << "2" << request("IRQ", "m20") << reply("IRP", notFound, true);
    QTest::newRow("IDM number 0") << "2" << request("IDM", "0,M") << reply("IDR", notFound, false);
    QTest::newRow("IRQ M") << "2" << request("IRQ", "M42") << reply("IRP", maarten, true);
    QTest::newRow("IRQ m is M") << "2" << request("IRQ", "m42") << reply("IRP", maarten, true);
    QTest::newRow("IRQ F, number 0042")
        << "2" << request("IRQ", "F0042") << reply("IRP", sanne, true);
    QTest::newRow("IRQ X, two matches") << "2" << request("IRQ", "X42") << reply("AMB", "", true);
    QTest::newRow("IDM without a database")
        << "none" << request("IDM", "42,F") << reply("IDR", notFound, false);
    QTest::newRow("IRQ without a database")
        << "none" << request("IRQ", "F42") << reply("IRP", notFound, true);
    // The club meet has a bib that is the empty text and a licence number "B-4711".
    QTest::newRow("IDM beside an empty bib")
        << "1" << request("IDM", "5,M")
        << reply("IDR", "5,M,Girard,Hugo,2015,Kempen Atletiek\r", false);
    QTest::newRow("IDM, stored gender m")
        << "1" << request("IDM", "47,X")
        << reply("IDR", "47,F,Maes,Wout,2013,AC Maasvallei\r", false);

    QTest::newRow("SCM, club meet")
        << "1" << request("SCM", "")
        << reply("SCR",
                 "4,1,1,4,Kids athletics triathlon U12 50m heat 1\r\n"
                 "4,1,2,4,Kids athletics triathlon U12 50m heat 2\r\n"
                 "4,3,1,4,Kids athletics triathlon U12 Foam high jump heat 1\r\n"
                 "1,1,1,0,100m Men Final heat 1\r\n"
                 "1,1,2,0,100m Men Final heat 2\r\n"
                 "2,1,1,0,100m Women Final heat 1\r\n"
                 "3,1,1,0,1500m Men heat 1\r\n"
                 "5,1,1,0,4x100m relay Mixed Final heat 1\r\n"
                 "31,1,1,0,\"Mile, invitation race Final heat 1\"\r\n",
                 false);
    QTest::newRow("SCM without a database")
        << "none" << request("SCM", "") << reply("SCR", "", false);

    QTest::newRow("SRQ +, blanks around")
        << "2" << request("SRQ", "3,1,1, + ") << reply("SRP", kHurdlesStartList, true);
    // Back from the 400m Men over the decathlon high jump, which is left out.
    QTest::newRow("SRQ - over a field discipline")
        << "2" << request("SRQ", "7,1,1,-") << reply("SRP", kHurdlesStartList, true);
    QTest::newRow("SRQ + to a heat without start positions")
        << "2" << request("SRQ", "7,1,2,+")
        << reply("SRP", "1,2,1,100m Women Final heat 1\r", true);
    QTest::newRow("SRQ upper-case letter: the heat itself")
        << "2" << request("SRQ", "1,2,1,X")
        << reply("SRP", "1,2,1,100m Women Final heat 1\r", true);
    QTest::newRow("SRQ E 0, neither + nor -")
        << "2" << request("SRQ", "0,0,0,x") << reply("SRP", "NOK", true);
    QTest::newRow("SRQ + from the last heat")
        << "2" << request("SRQ", "30,1,1,+") << reply("SRP", "NOK", true);
    QTest::newRow("SRQ without a database")
        << "none" << request("SRQ", "0,0,0,+") << reply("SRP", "NOK", true);
}

void TestBridgeMeet::sessionFromTheCommandLine()
{
    // --session must reach the bridge although Qt takes a "-session" option of its own.
    BridgeLine *bridge = bridgeFor(QStringLiteral("2/5"));
    QVERIFY2(bridge, "the bridge did not start on a pseudo-terminal");
    const QByteArray first = bridge->ask(request("SRQ", "0,0,0,+"));
    QVERIFY2(first.startsWith("\x01SRP\x02"
                              "7,1,1,400m Men heat 1\r"),
             first.constData());
}

void TestBridgeMeet::headlessServesAndEndsOnSigterm()
{
    BridgeLine bridge;
    QVERIFY2(bridge.isValid(), "no pseudo-terminal available");
    QVERIFY(bridge.start(launchFor({QStringLiteral("--headless"), QStringLiteral("--no-discovery"),
                                    QStringLiteral("--database"),
                                    QStringLiteral("%1:%2").arg(env.host).arg(env.port),
                                    QStringLiteral("--competition"), QStringLiteral("2"),
                                    QStringLiteral("--session"), QStringLiteral("5")})));

    QVERIFY(bridge.ask(request("SLM", "7,1,2,0,1"))
                .startsWith("\x01SLR\x02"
                            "7,1,2,0, heat 2\r"));
    QVERIFY(bridge.ask(request("SRQ", "0,0,0,+"))
                .startsWith("\x01SRP\x02"
                            "7,1,1,400m Men heat 1\r"));

    bridge.process().terminate();
    QVERIFY(bridge.process().waitForFinished(10000));
    QCOMPARE(bridge.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.process().exitCode(), 0);
}

void TestBridgeMeet::answersOnTheLine()
{
    QFETCH(QString, bridge);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    BridgeLine *running = bridgeFor(bridge);
    QVERIFY2(running, "the bridge did not start on a pseudo-terminal");
    QCOMPARE(running->ask(request), reply);
}

QTEST_GUILESS_MAIN(TestBridgeMeet)
#include "tst_bridge_meet.moc"
