// The real hytekbridge program against a real meet database when things go wrong: the database
// server killed and started again under a stream of requests, the link cut in the middle of a
// request, three bridges storing results at once, hostile bytes on the line and a flood of
// malformed discovery datagrams. The test runs inside a network namespace of its own
// (tests/support/in-netns.sh) with a PostgreSQL cluster of its own, which it is free to kill.

#include "database/meetdatabase.h"
#include "discovery/discoveryprotocol.h"
#include "journal/journalreader.h"
#include "support/bridgeline.h"
#include "support/cuttingproxy.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"
#include "support/privatenetwork.h"
#include "support/runscript.h"

#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <map>
#include <memory>

namespace {

constexpr int kCompetition = 2;

// One start position of a heat, as the test sends results for it.
struct Entry
{
    int participation = 0;
    QString bib;
    QString lane; // as drawn, so that storing it changes nothing; empty when there is none
};

struct Heat
{
    int id = 0;
    int event = 0;
    int round = 0;
    int number = 0;
    QList<Entry> entries;
};

// An RFL body for the heat, one line per entry; the times are hundredths[i] / 100 seconds.
QByteArray rflBody(const Heat &heat, const QList<int> &hundredths, const QByteArray &clock)
{
    QByteArray body = QByteArray::number(heat.event) + ',' + QByteArray::number(heat.round) + ',' +
                      QByteArray::number(heat.number) + ",Fault run,,AUTO," + clock;
    for (int i = 0; i < heat.entries.size() && i < hundredths.size(); ++i) {
        const Entry &entry = heat.entries.at(i);
        body += '\r' + QByteArray::number(i + 1) + ',' + entry.bib.toLatin1() + ',' +
                entry.lane.toLatin1() + ",Last,First,Team," +
                QByteArray::number(hundredths.at(i) / 100) + '.' +
                QByteArray::number(hundredths.at(i) % 100).rightJustified(2, '0');
    }
    return body;
}

// The same results as REM lays them out: bib in field 2, time in field 7.
QByteArray remBody(const Heat &heat, const QList<int> &hundredths, const QByteArray &clock)
{
    QByteArray body = QByteArray::number(heat.event) + ',' + QByteArray::number(heat.round) + ',' +
                      QByteArray::number(heat.number) + ",Fault run,," + ",x" + clock;
    for (int i = 0; i < heat.entries.size() && i < hundredths.size(); ++i) {
        body += "\r1,," + heat.entries.at(i).bib.toLatin1() + ",Last,First,Team,," +
                QByteArray::number(hundredths.at(i) / 100) + '.' +
                QByteArray::number(hundredths.at(i) % 100).rightJustified(2, '0');
    }
    return body;
}

// A results body as the journal keeps it: each line after "> ".
QByteArray journalled(const QByteArray &body)
{
    QByteArray text;
    const QList<QByteArray> lines = body.split('\r');
    for (const QByteArray &line : lines)
        text += "> " + line + '\n';
    return text;
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray printable(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes.left(300)) {
        const auto u = static_cast<quint8>(c);
        out += u >= 0x20 && u < 0x7F ? QByteArray(1, c)
                                     : "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return bytes.size() > 300 ? out + "..." : out;
}

// Whether a socket in this namespace is bound to the UDP port (from /proc/net/udp).
bool listensOnUdp(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && fields.at(1).endsWith(local))
            return true;
    }
    return false;
}

} // namespace

class TestFaultsMeet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void serverKilledDuringTheStream();
    void linkCutInTheMiddleOfARequest_data();
    void linkCutInTheMiddleOfARequest();
    void threeBridgesOneMeet();
    void hostileBytesOnTheLine_data();
    void hostileBytesOnTheLine();
    void discoveryFlood();

private:
    bool startBridge(BridgeLine &bridge, const QString &journal, quint16 port = 0,
                     const QStringList &more = {QStringLiteral("--no-discovery")});
    Heat loadHeat(int heatId);
    QString unchangingRows();

    OwnMeetServer server;
    QTemporaryDir workDir;
    MeetDbEnv env;
    std::unique_ptr<MeetDatabase> db;
    std::map<int, Heat> heats;
    // What the bridge answers with the database up, taken from the first bridge.
    QByteArray startList;
    QByteArray schedule;
    // The bridge the hostile-bytes rows share, so that each row also shows the previous one did
    // the bridge no harm.
    std::unique_ptr<BridgeLine> sharedBridge;
};

void TestFaultsMeet::initTestCase()
{
    QString why;
    if (!inPrivateNetworkNamespace(&why, QStringLiteral("hyf")))
        QSKIP(qPrintable(why));
    QVERIFY(workDir.isValid());
    if (!server.start())
        QSKIP("could not start a PostgreSQL cluster in this namespace");
    env = server.env();
    QVERIFY2(env.isAvailable(), qPrintable(env.why));

    db = env.openDatabase();
    QVERIFY2(db, "cannot connect to the test's meet database");
    // 100m Women heat 1, 110m hurdles Men heat 1, 1500m Men heat 1.
    for (const int id : {11, 18, 24}) {
        heats[id] = loadHeat(id);
        QVERIFY2(heats[id].entries.size() >= 4, qPrintable(QString::number(id)));
    }

    BridgeLine bridge;
    QVERIFY(startBridge(bridge, workDir.filePath(QStringLiteral("first.journal"))));
    startList = bridge.exchange(request("SLM", "7,1,2,0,1"));
    QVERIFY2(startList.startsWith("\x01SLR\x02"
                                  "7,1,2,0, heat 2\r") &&
                 startList.count('\r') > 2,
             printable(startList).constData());
    schedule = bridge.exchange(request("SCM", {}));
    QVERIFY2(schedule.startsWith("\x01SCR\x02") && schedule.count('\r') > 20,
             printable(schedule).constData());
}

void TestFaultsMeet::cleanupTestCase()
{
    sharedBridge.reset();
    db.reset();
    server.stop();
}

bool TestFaultsMeet::startBridge(BridgeLine &bridge, const QString &journal, quint16 port,
                                 const QStringList &more)
{
    QProcessEnvironment environment = env.bridgeLogin();
    environment.insert(QStringLiteral("HYTEK_DB_CONNECT_TIMEOUT"), QStringLiteral("2"));
    // A short pause between connection attempts, so that the test need not wait long for the
    // bridge to try a restarted server again.
    environment.insert(QStringLiteral("HYTEK_DB_RETRY_INTERVAL"), QStringLiteral("0.2"));
    return bridge.start(
        {QStringLiteral(HYTEKBRIDGE_PATH),
         QStringList{QStringLiteral("--database"),
                     QStringLiteral("%1:%2").arg(env.host).arg(port ? port : env.port),
                     QStringLiteral("--competition"), QString::number(kCompetition),
                     QStringLiteral("--results-journal"), journal} +
             more,
         BridgeLine::Network::Shared, environment});
}

Heat TestFaultsMeet::loadHeat(int heatId)
{
    Heat heat;
    heat.id = heatId;
    const SqlResult numbers = db->run(
        QStringLiteral("SELECT e.seqno, r.seqno, h.seqno FROM heats h JOIN rounds r ON r.id = "
                       "h.round JOIN events e ON e.id = r.event WHERE h.id = $1"),
        {heatId});
    heat.event = numbers.value(0).toInt();
    heat.round = numbers.value(1).toInt();
    heat.number = numbers.value(2).toInt();
    const SqlResult entries = db->run(
        QStringLiteral("SELECT participations_id, competitors_bib, participations_laneorder FROM "
                       "_participants WHERE participations_heat = $1 AND participants_seqno = 1 "
                       "AND coalesce(competitors_bib, '') <> '' ORDER BY participations_id"),
        {heatId});
    for (const QVariantList &row : entries.rows)
        heat.entries.append({row.at(0).toInt(), row.at(1).toString(),
                             row.at(2).isNull() ? QString() : row.at(2).toString()});
    return heat;
}

// Rows that no request from the line may change: every start position's lanes, every bib, the
// heats.
QString TestFaultsMeet::unchangingRows()
{
    return db
        ->run(QStringLiteral(
            "SELECT md5(string_agg(id || ':' || heat || ':' || coalesce(laneorder, -1) || ':' || "
            "coalesce(initialorder, -1), ',' ORDER BY id)) || '/' || (SELECT md5(string_agg(id "
            "|| ':' || coalesce(bib, '-'), ',' ORDER BY id)) FROM competitors) || '/' || (SELECT "
            "count(*) FROM heats) FROM participations"))
        .value(0)
        .toString();
}

void TestFaultsMeet::serverKilledDuringTheStream()
{
    const QString journal = workDir.filePath(QStringLiteral("killed.journal"));
    BridgeLine bridge;
    QVERIFY2(startBridge(bridge, journal), "the bridge did not answer on the line");
    const Heat &heat = heats.at(11);

    // One round of the stream: every kind of request, each answered (or not) before the WHM
    // after it. Results carry a time of their own each, to be found in the journal.
    struct Sent
    {
        QByteArray body;
        bool acknowledged;
    };
    QList<Sent> results;
    int serial = 0;
    const QByteArray notFound = reply("IDR", "0,,,,,\r", false);
    const QByteArray sanne = reply("IDR", "073,M,Peeters,Maarten,1995,Kempen Atletiek\r", false);
    const QByteArray hurdlesHeader = "\x01SRP\x02"
                                     "4,1,1,110m hurdles Men heat 1\r";
    enum Expect
    {
        Either,
        Good,
        Degraded
    };
    // Answers are either right or the ones for "nothing found"; never anything in between.
    const auto round = [&](Expect expect) -> QString {
        struct Case
        {
            const char *what;
            QByteArray bytes;
            QByteArray good;
            QByteArray degraded;
            bool isResults;
        };
        ++serial;
        const QList<int> times{1000 + serial, 1100 + serial};
        const QByteArray clock = "12:00:" + QByteArray::number(serial);
        const QByteArray rfl = rflBody(heat, times, clock);
        const QByteArray rem = remBody(heat, times, clock);
        const QList<Case> cases{
            {"SLM", request("SLM", "7,1,2,0,1"), startList, reply("SLR", "NOK", false), false},
            {"IDM", request("IDM", "42,M"), sanne, notFound, false},
            {"SCM", request("SCM", {}), schedule, reply("SCR", {}, false), false},
            {"SRQ", request("SRQ", "7,1,1,-"), {}, reply("SRP", "NOK", true), false},
            {"RFL", request("RFL", rfl), reply("ROK", {}, true), {}, true},
            {"REM", request("REM", rem), reply("RER", "OK", false), reply("RER", "NOK", false),
             true},
        };
        for (const Case &c : cases) {
            // With the server gone every statement fails at once (connection refused) or
            // within the connect timeout (2 s): a degraded answer comes in bounded time (with
            // room for a loaded machine).
            const QByteArray got = bridge.exchange(c.bytes, expect == Degraded ? 10000 : 15000);
            const bool good = c.good.isEmpty() ? got.startsWith(hurdlesHeader) : got == c.good;
            const bool degraded = got == c.degraded;
            if (!(expect == Good ? good : expect == Degraded ? degraded : good || degraded))
                return QStringLiteral("%1 answered %2")
                    .arg(QLatin1String(c.what), QString::fromLatin1(printable(got)));
            if (c.isResults)
                results.append({c.bytes.mid(5, c.bytes.size() - 6), good});
        }
        return {};
    };

    QCOMPARE(round(Good), QString());

    // Killed: no shutdown checkpoint, every connection dropped at once.
    QProcess kill;
    QVERIFY(startPgCtl(env.dataDir,
                       {QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop")},
                       kill));
    while (kill.state() != QProcess::NotRunning)
        QCOMPARE(round(Either), QString());
    QVERIFY(kill.exitStatus() == QProcess::NormalExit && kill.exitCode() == 0);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(round(Degraded), QString());

    QProcess restart;
    QVERIFY(startPgCtl(env.dataDir,
                       {QStringLiteral("-l"),
                        QDir(env.dataDir).absoluteFilePath(QStringLiteral("../restart.log")),
                        QStringLiteral("start")},
                       restart));
    while (restart.state() != QProcess::NotRunning)
        QCOMPARE(round(Either), QString());
    QVERIFY(restart.exitStatus() == QProcess::NormalExit && restart.exitCode() == 0);
    // No operator action: the next requests find the server again, once the bridge has tried
    // it again (at most every 0.2 s here, see startBridge).
    QTest::qWait(300);
    QCOMPARE(round(Good), QString());
    QVERIFY(bridge.isRunning());

    // Every body that was not acknowledged is in the journal, and no acknowledged one.
    const QByteArray kept = fileContents(journal);
    int unacknowledged = 0;
    for (const Sent &sent : std::as_const(results)) {
        unacknowledged += sent.acknowledged ? 0 : 1;
        QVERIFY2(kept.contains(journalled(sent.body)) == !sent.acknowledged,
                 printable(sent.body).constData());
    }
    QVERIFY(unacknowledged >= 4);

    // None of them waits for an operator: the bridge delivers them by itself now that the server
    // is back, but for those a newer body of the same heat superseded first (all of them, when
    // the round after the restart came before the delivery). Once superseded, none is delivered
    // over the newer result, even by a delivery that had begun: the rows below show it.
    QTRY_COMPARE_WITH_TIMEOUT(readResultsJournal(journal).waitingCount(), 0, 30000);
    const JournalReading reading = readResultsJournal(journal);
    for (const JournalEntry &entry : reading.entries)
        QVERIFY2(entry.storedAfterOutage || entry.superseded, qPrintable(entry.key()));

    // What is acknowledged now is stored, once. (Rows committed just before the kill may be
    // gone: the test cluster does not wait for its log to reach the disk.)
    db->disconnect();
    const qint64 since = lastLogId(*db);
    const QByteArray body = rflBody(heat, {4321, 4322}, "13:00:00");
    QCOMPARE(bridge.exchange(request("RFL", body)), reply("ROK", {}, true));
    const SqlResult stored =
        db->run(QStringLiteral("SELECT participation, round(seconds * 100) FROM function_call_log "
                               "WHERE id > $1 AND fn = 'photofinishresult' ORDER BY id"),
                {since});
    if (stored.rows.size() != 2) {
        for (const QVariantList &row : stored.rows)
            qWarning() << "ROW" << row;
        qWarning().noquote() << fileContents(journal);
    }
    QCOMPARE(stored.rows.size(), 2);
    QCOMPARE(stored.rows.at(0), (QVariantList{heat.entries.at(0).participation, 4321}));
    QCOMPARE(stored.rows.at(1).at(1).toInt(), 4322);
}

void TestFaultsMeet::linkCutInTheMiddleOfARequest_data()
{
    QTest::addColumn<QByteArray>("marker"); // a piece of the statement at which the link is cut
    QTest::addColumn<int>("run");           // on its n-th run
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("answer");

    // The link is cut after some of the request's statements went through: the answer must be
    // the one for "nothing found", not a part of the real one.
    QTest::newRow("start list") << QByteArray("p1.seqno = 1") << 1 << request("SLM", "7,1,2,0,1")
                                << reply("SLR", "NOK", false);
    QTest::newRow("schedule request for the heat itself, at its start list")
        << QByteArray("FROM rounds WHERE") << 1 << request("SRQ", "7,1,2,x")
        << reply("SRP", "NOK", true);
    QTest::newRow("schedule, at the schedule statement")
        << QByteArray("LEFT JOIN eventtypes discipline") << 1 << request("SCM", {})
        << reply("SCR", {}, false);
    QTest::newRow("schedule request, at the navigation")
        << QByteArray("LEFT JOIN eventtypes discipline") << 1 << request("SRQ", "7,1,1,-")
        << reply("SRP", "NOK", true);
    QTest::newRow("schedule request, at the start list")
        << QByteArray("p1.seqno = 1") << 1 << request("SRQ", "7,1,1,-")
        << reply("SRP", "NOK", true);
    QTest::newRow("competitor") << QByteArray("licenses.licensenumber") << 1
                                << request("IDM", "42,M") << reply("IDR", "0,,,,,\r", false);
    QTest::newRow("RFL, at the second result")
        << QByteArray("photofinishresult") << 2 << QByteArray("RFL") << QByteArray();
    QTest::newRow("REM, at the first heat log")
        << QByteArray("quilloteklogheat") << 1 << QByteArray("REM") << reply("RER", "NOK", false);
}

void TestFaultsMeet::linkCutInTheMiddleOfARequest()
{
    QFETCH(QByteArray, marker);
    QFETCH(int, run);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, answer);

    // Results rows name only the kind; the body is made here, for the heat with its bibs.
    QByteArray body;
    if (bytes == "RFL" || bytes == "REM") {
        const QList<int> times{1201, 1202, 1203};
        body = bytes == "RFL" ? rflBody(heats.at(11), times, "14:00:00")
                              : remBody(heats.at(11), times, "14:00:00");
        bytes = request(bytes, body);
    }

    CuttingProxy proxy(quint16(env.port), marker, run);
    const quint16 port = proxy.listen();
    QVERIFY(port != 0);
    const QString journal = workDir.filePath(QStringLiteral("cut-%1.journal").arg(qHash(marker)));
    QFile::remove(journal);
    BridgeLine bridge;
    QVERIFY2(startBridge(bridge, journal, port), "the bridge did not answer on the line");

    QCOMPARE(printable(bridge.exchange(bytes)), printable(answer));
    QVERIFY(proxy.hasCut());
    if (!body.isEmpty())
        QVERIFY2(fileContents(journal).contains(journalled(body)),
                 fileContents(journal).constData());
    // The proxy lets no one in any more: the server is gone for good as far as the bridge knows.
    QCOMPARE(bridge.exchange(request("SLM", "7,1,2,0,1")), reply("SLR", "NOK", false));
}

void TestFaultsMeet::threeBridgesOneMeet()
{
    constexpr int kSends = 8;
    const QList<int> heatIds{11, 18, 24};
    std::vector<std::unique_ptr<BridgeLine>> bridges;
    for (int b = 0; b < heatIds.size(); ++b) {
        bridges.push_back(std::make_unique<BridgeLine>());
        QVERIFY(startBridge(*bridges.back(),
                            workDir.filePath(QStringLiteral("three-%1.journal").arg(b))));
    }
    const qint64 since = lastLogId(*db);

    // The time of every result names its bridge, send and line: (b + 1) * 1000 + s * 10 + i
    // hundredths.
    std::map<int, QList<int>> expected; // participation -> hundredths, in order sent
    for (int s = 0; s < kSends; ++s) {
        for (int b = 0; b < heatIds.size(); ++b) {
            const Heat &heat = heats.at(heatIds.at(b));
            QList<int> times;
            for (int i = 0; i < heat.entries.size(); ++i) {
                times.append((b + 1) * 1000 + s * 10 + i);
                expected[heat.entries.at(i).participation].append(times.last());
            }
            QVERIFY(bridges[b]->send(request("RFL", rflBody(heat, times, "15:00:00"))));
        }
        // All three are at work before any answer is read.
        for (int b = 0; b < heatIds.size(); ++b)
            QCOMPARE(bridges[b]->answer(), reply("ROK", {}, true));
    }

    // Every result once, in the order its bridge sent it, for the participation it names.
    std::map<int, QList<int>> stored;
    const SqlResult rows =
        db->run(QStringLiteral("SELECT participation, round(seconds * 100) FROM function_call_log "
                               "WHERE id > $1 AND fn = 'photofinishresult' ORDER BY id"),
                {since});
    QVERIFY(rows.ok);
    for (const QVariantList &row : rows.rows)
        stored[row.at(0).toInt()].append(row.at(1).toInt());
    QCOMPARE(stored, expected);

    for (int b = 0; b < heatIds.size(); ++b) {
        const Heat &heat = heats.at(heatIds.at(b));
        const SqlResult notices =
            db->run(QStringLiteral("SELECT count(*) FROM function_call_log WHERE id > $1 AND fn = "
                                   "'whatishappening' AND notice_data = $2"),
                    {since, QStringLiteral("%1;hytek emulator").arg(heat.id)});
        QCOMPARE(notices.value(0).toInt(), kSends);
        // The participations hold the last result sent for them.
        for (const Entry &entry : heat.entries) {
            const SqlResult result = db->run(
                QStringLiteral("SELECT round(result * 100) FROM participations WHERE id = $1"),
                {entry.participation});
            QCOMPARE(result.value(0).toInt(), expected.at(entry.participation).last());
        }
    }
    for (int b = 0; b < heatIds.size(); ++b)
        QVERIFY(
            fileContents(workDir.filePath(QStringLiteral("three-%1.journal").arg(b))).isEmpty());
}

void TestFaultsMeet::hostileBytesOnTheLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("logRows"); // rows the request adds to function_call_log

    const QByteArray none;
    const QByteArray nok = reply("SLR", "NOK", false);
    const QByteArray noCompetitor = reply("IDR", "0,,,,,\r", false);
    const QByteArray noAthlete = reply("IRP", "0,,,,,\r", true);
    const QByteArray rok = reply("ROK", {}, true);
    // Every control byte but SOH and EOT, which frame packets, and CR, which separates results
    // lines: XON/XOFF, the terminal's interrupt, quit, erase and kill characters, NUL, STX, ETX.
    const QByteArray controls("\x00\x02\x03\x05\x08\x0a\x11\x13\x15\x1a\x1b\x1c\x7f", 13);
    const QByteArray latin1("\x80\xa0\xe9\xff", 4);
    const QByteArray hostile = controls + latin1;
    constexpr qsizetype cap = 64 * 1024;

    // The framing cap, with SOH and EOT counted.
    const QByteArray whmHead("\x01WHM\x02");
    QTest::newRow("packet of exactly 64 KiB")
        << whmHead + QByteArray(cap - whmHead.size() - 1, 'x') + '\x04' << kWhoIAm << 0;
    QTest::newRow("packet one byte over 64 KiB")
        << whmHead + QByteArray(cap - whmHead.size(), 'x') + '\x04' << none << 0;
    QByteArray bigResults = "1,1,1,100m Women,,AUTO,12:00:00";
    while (bigResults.size() <= cap)
        bigResults += "\r1,999,,Last,First,Team,10.00";
    QTest::newRow("results over 64 KiB") << request("RFL", bigResults) << none << 0;
    QTest::newRow("256 KiB without EOT")
        << QByteArray("\x01RFL\x02") + QByteArray(256 * 1024, '9') << none << 0;
    QTest::newRow("bytes between packets")
        << QByteArray("\x04\x04noise\x02\x03\x04\x02\x04", 12) + hostile << none << 0;
    QTest::newRow("empty packet") << QByteArray("\x01\x04") << none << 0;
    QTest::newRow("code only, no STX") << QByteArray("\x01WHM\x04") << none << 0;

    // Control bytes (all but SOH and EOT, which frame) and Latin-1 in every field.
    QTest::newRow("SLM, hostile fields")
        << request("SLM", hostile + ',' + hostile + ',' + hostile + ',' + hostile + ',' + hostile)
        << nok << 0;
    QTest::newRow("IDM, hostile fields")
        << request("IDM", hostile + ',' + hostile) << noCompetitor << 0;
    QTest::newRow("IRQ, hostile fields") << request("IRQ", latin1 + controls) << noAthlete << 0;
    QTest::newRow("SRQ, hostile fields")
        << request("SRQ", hostile + ',' + hostile + ',' + hostile + ',' + hostile)
        << reply("SRP", "NOK", true) << 0;
    QTest::newRow("SCM, hostile body") << request("SCM", hostile) << QByteArray("schedule") << 0;
    QTest::newRow("NXE, hostile fields")
        << request("NXE", hostile + ',' + hostile + ',' + hostile) << none << 0;
    QTest::newRow("unknown code, hostile") << request(latin1 + controls, hostile) << none << 0;
    // The heat is found; nobody wears the bib; the wind is no number: one result for nobody.
    QTest::newRow("RFL, hostile fields in a real heat")
        << request("RFL", "1,1,1," + hostile + ',' + hostile + ',' + hostile + ',' + hostile +
                              '\r' + hostile + ',' + hostile + ',' + hostile + ',' + hostile + ',' +
                              hostile + ',' + hostile + ',' + hostile)
        << rok << 3;
    QTest::newRow("REM, hostile fields in a real heat")
        << request("REM", "1,1,1," + hostile + ",," + hostile + ",x\r" + hostile + ",," + hostile +
                              ',' + hostile + ',' + hostile + ',' + hostile + ",," + hostile)
        << reply("RER", "OK", false) << 3;

    // Numbers too large for their fields read as 0 (nothing found), never wrapped round onto
    // another heat or athlete: 4294967338 is 2^32 + 42, and 42 names Sanne Bakker.
    QTest::newRow("SLM, numbers that overflow")
        << request("SLM", "99999999999,99999999999,99999999999,99999999999,99999999999") << nok
        << 0;
    QTest::newRow("SLM, 2^32 + 7 as event number")
        << request("SLM", "4294967303,1,2,0,1") << nok << 0;
    QTest::newRow("SLM, negative numbers") << request("SLM", "-1,-1,-1,-1,-1") << nok << 0;
    QTest::newRow("IDM, 2^32 + 42") << request("IDM", "4294967338,F") << noCompetitor << 0;
    QTest::newRow("IDM, 99999999999") << request("IDM", "99999999999,F") << noCompetitor << 0;
    QTest::newRow("IRQ, 2^32 + 42") << request("IRQ", "F4294967338") << noAthlete << 0;
    QTest::newRow("SRQ, numbers that overflow")
        << request("SRQ", "99999999999,99999999999,99999999999,x") << reply("SRP", "NOK", true)
        << 0;
    QTest::newRow("RFL, heat numbers that overflow")
        << request("RFL", "4294967297,4294967297,4294967297,100m Women,,AUTO,12:00:00\r"
                          "1,020,1,Last,First,Team,10.00")
        << none << 0;
    QTest::newRow("RFL, bib and time that overflow")
        << request("RFL", "1,1,1,100m Women,,AUTO,12:00:00\r"
                          "1,99999999999999999999,,Last,First,Team,99999999999999999999:99.99\r"
                          "2,4294967316,,Last,First,Team," +
                              QByteArray(400, '9') + '.' + QByteArray(400, '9'))
        << rok << 5;
    // Lane 2^32 - 1 fits the line's number but not the database's column: that statement
    // fails, the rest is stored (result, heat log, notice), the body is journalled and the
    // results are not acknowledged.
    QTest::newRow("RFL, lane past the column")
        << request("RFL", "1,1,1,100m Women,,AUTO,12:00:00\r"
                          "1,999,4294967295,Last,First,Team,10.00")
        << none << 3;
    QTest::newRow("REM, wind that overflows")
        << request("REM", "1,1,1,100m Women,," + QByteArray(400, '9') +
                              ",x\r"
                              "1,,999,Last,First,Team,,10.00")
        << reply("RER", "OK", false) << 3;
}

void TestFaultsMeet::hostileBytesOnTheLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, answer);
    QFETCH(int, logRows);

    if (!sharedBridge) {
        sharedBridge = std::make_unique<BridgeLine>();
        QVERIFY2(startBridge(*sharedBridge, workDir.filePath(QStringLiteral("hostile.journal"))),
                 "the bridge did not answer on the line");
    }
    BridgeLine &bridge = *sharedBridge;
    const QString before = unchangingRows();
    const qint64 since = lastLogId(*db);

    const QByteArray got = bridge.exchange(bytes);
    QCOMPARE(printable(got), printable(answer == "schedule" ? schedule : answer));
    QCOMPARE(lastLogId(*db) - since, qint64(logRows));
    QCOMPARE(unchangingRows(), before);
    // Nothing beyond the one request: the next one is answered as ever.
    QCOMPARE(printable(bridge.exchange(request("SLM", "7,1,2,0,1"))), printable(startList));
    QVERIFY(bridge.isRunning());
}

void TestFaultsMeet::discoveryFlood()
{
    // A network with a broadcast address for the bridge's discovery round: a veth pair, both ends
    // in this test's own namespace.
    const auto runIp = [](const QString &arguments) {
        return runScript(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')), 10000);
    };
    if (!runIp(QStringLiteral("link add hyflood0 type veth peer name hyflood1")))
        QSKIP("cannot make a veth pair in this namespace");
    QVERIFY(runIp(QStringLiteral("addr add 10.203.77.1/24 broadcast 10.203.77.255 dev hyflood0")));
    QVERIFY(runIp(QStringLiteral("link set hyflood0 up")));
    QVERIFY(runIp(QStringLiteral("link set hyflood1 up")));

    // Discovery on: the bridge listens for answers for 10 s from its start.
    BridgeLine bridge;
    QVERIFY2(startBridge(bridge, workDir.filePath(QStringLiteral("flood.journal")), 0, {}),
             "the bridge did not answer on the line");
    QVERIFY2(listensOnUdp(kDiscoveryAnswerPort), "the bridge's discovery round is not listening");

    // Datagrams that are no well-formed answer, from near misses to noise; the same every run.
    QRandomGenerator random(1218);
    static constexpr char withNul[] = "KVQUILLOTEKANSWER;12\x00;\xff^\x01^\x7f";
    const QList<QByteArray> nearMisses{
        QByteArray(),
        QByteArray("KVQUILLOTEKANSWER"),
        QByteArray("KVQUILLOTEKANSWER;"),
        QByteArray("KVQUILLOTEKANSWER;;"),
        QByteArray("KVQUILLOTEKANSWER;99999999999999999999999;a^b^c"),
        QByteArray("KVQUILLOTEKANSWER;-9223372036854775808;^^"),
        QByteArray(withNul, sizeof withNul - 1),
        QByteArray("KVQUILLOTEK;123456;"),
        QByteArray("KVQUILLOTEKANSWER;1;") + QByteArray(60000, ';'),
        QByteArray(65507, '\xff'),
    };
    QUdpSocket sender;
    const QList<QHostAddress> targets{QHostAddress(QStringLiteral("127.0.0.1")),
                                      QHostAddress(QStringLiteral("10.203.77.255")),
                                      QHostAddress(QStringLiteral("10.203.77.1"))};
    constexpr int kDatagrams = 6000;
    int sent = 0;
    for (int i = 0; i < kDatagrams; ++i) {
        QByteArray datagram;
        if (i % 3 == 0) {
            datagram = nearMisses.at((i / 3) % nearMisses.size());
        } else {
            datagram.resize(int(random.bounded(1, 1400)));
            for (char &c : datagram)
                c = char(random.bounded(256));
            if (i % 3 == 1)
                datagram.prepend("KVQUILLOTEKANSWER;");
            // A fourth field would make it an answer; these have fewer.
            datagram.replace('^', '_');
        }
        QVERIFY2(!serverRecordFromAnswer(datagram), printable(datagram).constData());
        if (sender.writeDatagram(datagram, targets.at(i % targets.size()), kDiscoveryAnswerPort) >=
            0)
            ++sent;
        if (i % 1000 == 999) {
            // The first thousand met a listening bridge. The round lasts 10 s from the bridge's
            // start; on a slow (sanitizer) build the rest of the flood may outlast it, which is
            // no fault of the bridge's.
            if (i == 999)
                QVERIFY(listensOnUdp(kDiscoveryAnswerPort));
            QCOMPARE(printable(bridge.exchange(request("SLM", "7,1,2,0,1"))), printable(startList));
        }
    }
    QVERIFY2(sent > kDatagrams / 2, qPrintable(QString::number(sent)));
    // No server came of it: the bridge still answers from the database it was given.
    QCOMPARE(printable(bridge.exchange(request("SLM", "7,1,2,0,1"))), printable(startList));
    QCOMPARE(printable(bridge.exchange(request("IDM", "42,M"))),
             printable(reply("IDR", "073,M,Peeters,Maarten,1995,Kempen Atletiek\r", false)));
    QVERIFY(bridge.isRunning());
}

QTEST_GUILESS_MAIN(TestFaultsMeet)
#include "tst_faults_meet.moc"
