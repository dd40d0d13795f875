// The real hytekbridge program against a meet database that runs on a PostgreSQL primary with a
// streaming standby (pg_basebackup -R), both in the test's own network namespace
// (tests/support/in-netns.sh) on loopback ports of their own: the standby alone, a failover with
// the primary killed under two bridges' results and the standby promoted, and four bridges
// storing at the same moment, two of them the same heats.

#include "database/meetdatabase.h"
#include "support/freeport.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"
#include "support/privatenetwork.h"
#include "support/tcpbridge.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <utility>

namespace {

constexpr int kCompetition = 2;

struct Entry
{
    int participation = 0;
    QByteArray bib;
};

struct Heat
{
    int id = 0;
    int event = 0;
    int round = 0;
    int number = 0;
    QList<Entry> entries;
};

// The time of line `line` in body `body` of a heat, in hundredths: unique per heat, body and
// line, so that each stored result names the body it came from.
int hundredthsOf(int heatId, int body, int line)
{
    return 1000 + heatId * 1000 + body * 10 + line;
}

// An RFL body for the heat: each entry in its lane as drawn (no lane field, so lanes stay), the
// times of body number `body`.
QByteArray rflBody(const Heat &heat, int body)
{
    QByteArray text = QByteArray::number(heat.event) + ',' + QByteArray::number(heat.round) + ',' +
                      QByteArray::number(heat.number) + ",Failover run,,AUTO,12:00:00";
    for (int i = 0; i < heat.entries.size(); ++i) {
        const int t = hundredthsOf(heat.id, body, i);
        text += '\r' + QByteArray::number(i + 1) + ',' + heat.entries.at(i).bib +
                ",,Last,First,Team," + QByteArray::number(t / 100) + '.' +
                QByteArray::number(t % 100).rightJustified(2, '0');
    }
    return text;
}

using Results = QList<std::pair<int, int>>;

Results sorted(Results results)
{
    std::sort(results.begin(), results.end());
    return results;
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One bridge on a TCP line of its own, and the test's end of that line.
struct LineBridge
{
    TcpBridge bridge;
    TimingPeer peer;
    QString journal;
    quint16 port = 0;

    bool start(const QString &servers, const QString &journalPath, const MeetDbEnv &login)
    {
        journal = journalPath;
        port = freeLoopbackPort();
        const QByteArray settings =
            TcpBridge::shortPauses() + "[database]\nuser=" + login.user.toUtf8() +
            "\npassword=" + login.password.toUtf8() + "\nname=" + login.database.toUtf8() +
            "\nconnect_timeout=2\nretry_interval=0.5\n";
        if (!bridge.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                           QStringLiteral("--database"), servers, QStringLiteral("--competition"),
                           QString::number(kCompetition), QStringLiteral("--results-journal"),
                           journalPath},
                          settings))
            return false;
        return peer.connectTo(QStringLiteral("127.0.0.1"), port);
    }
};

} // namespace

class TestFailover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void theStandbyAloneAnswersStartListsAndKeepsResults();
    void twoBridgesAcrossAFailover();
    void fourBridgesOnOneDatabase();

private:
    Heat loadHeat(MeetDatabase &db, int heatId);
    // The photo-finish results stored since log row `after`: participation and hundredths, one
    // pair per stored row, in order.
    Results storedResults(MeetDatabase &db, qint64 after);
    // What the participations of the heats hold now, of those that `wanted` names:
    // participation -> hundredths.
    std::map<int, int> heldResults(MeetDatabase &db, const QList<int> &heatIds,
                                   const std::map<int, int> &wanted);

    QTemporaryDir workDir;
    OwnMeetServer primary;
    OwnStandby standby;
    std::unique_ptr<MeetDatabase> primaryDb;
    std::map<int, Heat> heats;
    bool promoted = false;
};

void TestFailover::initTestCase()
{
    QString why;
    if (!inPrivateNetworkNamespace(&why))
        QSKIP(qPrintable(why));
    QVERIFY(workDir.isValid());
    if (!primary.start())
        QSKIP("could not start a PostgreSQL cluster in this namespace");
    QVERIFY2(primary.env().isAvailable(), qPrintable(primary.env().why));
    QVERIFY2(standby.start(primary), "the standby did not start (pg_basebackup -R)");

    // Synchronous replication, as the README advises for results that must never be lost: a
    // commit is acknowledged once the standby has it, so the primary's death loses no result the
    // bridge was told was stored.
    QVERIFY(adminSql(primary.env(), QStringLiteral("ALTER SYSTEM SET synchronous_commit = 'on'")));
    QVERIFY(adminSql(primary.env(),
                     QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = '*'")));
    QVERIFY(adminSql(primary.env(), QStringLiteral("SELECT pg_reload_conf()")));
    QTRY_COMPARE_WITH_TIMEOUT(
        adminSql(primary.env(),
                 QStringLiteral("SELECT count(*) FROM pg_stat_replication WHERE state = "
                                "'streaming' AND sync_state = 'sync'"))
            .value_or(QString()),
        QStringLiteral("1"), 60000);

    primaryDb = primary.env().openDatabase();
    QVERIFY(primaryDb);
    for (const int id : {11, 12, 14, 15, 17, 18, 19, 20, 21, 23, 24})
        heats[id] = loadHeat(*primaryDb, id);
}

void TestFailover::cleanupTestCase()
{
    primaryDb.reset();
    standby.stop();
    primary.stop();
}

Heat TestFailover::loadHeat(MeetDatabase &db, int heatId)
{
    Heat heat;
    heat.id = heatId;
    const SqlResult numbers = db.run(
        QStringLiteral("SELECT e.seqno, r.seqno, h.seqno FROM heats h JOIN rounds r ON r.id = "
                       "h.round JOIN events e ON e.id = r.event WHERE h.id = $1"),
        {heatId});
    heat.event = numbers.value(0).toInt();
    heat.round = numbers.value(1).toInt();
    heat.number = numbers.value(2).toInt();
    const SqlResult entries =
        db.run(QStringLiteral("SELECT participations_id, competitors_bib FROM _participants WHERE "
                              "participations_heat = $1 AND participants_seqno = 1 AND "
                              "competitors_bib ~ '^[0-9]+$' ORDER BY participations_id"),
               {heatId});
    for (const QVariantList &row : entries.rows)
        heat.entries.append({row.at(0).toInt(), row.at(1).toString().toLatin1()});
    return heat;
}

Results TestFailover::storedResults(MeetDatabase &db, qint64 after)
{
    Results stored;
    const SqlResult rows =
        db.run(QStringLiteral("SELECT participation, round(seconds * 100)::integer FROM "
                              "function_call_log WHERE id > $1 AND fn = 'photofinishresult'"),
               {after});
    for (const QVariantList &row : rows.rows)
        stored.append({row.at(0).toInt(), row.at(1).toInt()});
    return sorted(stored);
}

std::map<int, int> TestFailover::heldResults(MeetDatabase &db, const QList<int> &heatIds,
                                             const std::map<int, int> &wanted)
{
    std::map<int, int> held;
    for (const int heatId : heatIds) {
        const SqlResult rows = db.run(
            QStringLiteral("SELECT id, round(result * 100)::integer FROM participations WHERE "
                           "heat = $1 AND result IS NOT NULL"),
            {heatId});
        for (const QVariantList &row : rows.rows) {
            if (wanted.count(row.at(0).toInt()))
                held[row.at(0).toInt()] = row.at(1).toInt();
        }
    }
    return held;
}

// A standby that is not promoted, beside a primary address where nothing listens: start lists
// are answered from it, and results are journalled, never acknowledged as stored, and never
// written to it.
void TestFailover::theStandbyAloneAnswersStartListsAndKeepsResults()
{
    const QString servers =
        QStringLiteral("127.0.0.1:%1,%2").arg(freeLoopbackPort()).arg(standby.env().serverText());
    LineBridge line;
    QVERIFY(line.start(servers, workDir.filePath(QStringLiteral("standby-alone.journal")),
                       standby.env()));

    const QByteArray startList = line.peer.exchange(request("SLM", "7,1,2,0,1"));
    QVERIFY2(startList.startsWith("\x01SLR\x02"
                                  "7,1,2,0, heat 2\r"),
             startList.left(80).constData());

    const Heat &heat = heats.at(23);
    const QByteArray body = rflBody(heat, 0);
    // No acknowledgement: RFL stays unanswered, the timing software shows it did not arrive.
    QCOMPARE(line.peer.exchange(request("RFL", body)), QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(fileContents(line.journal).contains("no server accepts writes"),
                             10000);
    QVERIFY(line.bridge.waitForLog(QStringLiteral("standby")));
    // The headless status line names the standby in use.
    QVERIFY2(
        line.bridge.log().contains(
            QStringLiteral("standby %1 only, results journalled").arg(standby.env().serverText())),
        qPrintable(line.bridge.log()));

    // Nothing of it reached the meet database.
    std::map<int, int> sentTimes;
    for (int i = 0; i < heat.entries.size(); ++i)
        sentTimes[heat.entries.at(i).participation] = hundredthsOf(heat.id, 0, i);
    QVERIFY(heldResults(*primaryDb, {heat.id}, sentTimes).empty());
}

// Two bridges store results while the primary is killed (SIGKILL) and the standby promoted: start
// lists are answered from the standby in the gap, results sent then are not acknowledged, and in
// the end every body the timing side sent is in the new primary exactly once, with no operator
// action.
void TestFailover::twoBridgesAcrossAFailover()
{
    const QString servers =
        primary.env().serverText() + QLatin1Char(',') + standby.env().serverText();
    const QList<int> heatIds{23, 24};
    const qint64 before = lastLogId(*primaryDb);
    std::array<LineBridge, 2> lines;
    for (int b = 0; b < 2; ++b)
        QVERIFY(lines[b].start(servers,
                               workDir.filePath(QStringLiteral("failover-%1.journal").arg(b)),
                               primary.env()));

    // What each bridge sent, body by body.
    std::array<QList<int>, 2> sent;
    const auto sendBody = [&](int b, int number) {
        sent[b].append(number);
        return lines[b].peer.exchange(request("RFL", rflBody(heats.at(heatIds[b]), number)));
    };
    const QByteArray rok = reply("ROK", {}, true);

    int number = 0;
    for (; number < 4; ++number) {
        for (int b = 0; b < 2; ++b)
            QCOMPARE(sendBody(b, number), rok);
    }

    // Both bridges' bodies on their way while the primary dies.
    for (int b = 0; b < 2; ++b) {
        sent[b].append(number);
        QVERIFY(lines[b].peer.write(request("RFL", rflBody(heats.at(heatIds[b]), number)) + kPing));
    }
    QVERIFY(killServer(primary.env().dataDir));
    for (int b = 0; b < 2; ++b)
        lines[b].peer.answer();
    ++number;
    primaryDb.reset();

    // The gap: start lists from the standby; results journalled, never acknowledged.
    for (int b = 0; b < 2; ++b) {
        const QByteArray startList = lines[b].peer.exchange(request("SLM", "7,1,2,0,1"));
        QVERIFY2(startList.startsWith("\x01SLR\x02"), startList.left(80).constData());
    }
    for (int gap = 0; gap < 2; ++gap, ++number) {
        for (int b = 0; b < 2; ++b)
            QCOMPARE(sendBody(b, number), QByteArray());
    }

    QVERIFY(standby.promote());
    promoted = true;
    std::unique_ptr<MeetDatabase> newPrimary = standby.env().openDatabase();
    QVERIFY(newPrimary);

    // Delivered by themselves: the last body each bridge sent is what the heat holds.
    std::map<int, int> expected;
    for (int b = 0; b < 2; ++b) {
        const Heat &heat = heats.at(heatIds[b]);
        for (int i = 0; i < heat.entries.size(); ++i)
            expected[heat.entries.at(i).participation] =
                hundredthsOf(heat.id, sent[b].constLast(), i);
    }
    QTRY_VERIFY_WITH_TIMEOUT(heldResults(*newPrimary, heatIds, expected) == expected, 30000);

    // And the line goes on, on the new primary.
    for (int b = 0; b < 2; ++b)
        QCOMPARE(sendBody(b, number), rok);

    // Every body exactly once: each of its lines' results stored once, none twice, nothing else.
    Results wanted;
    for (int b = 0; b < 2; ++b) {
        const Heat &heat = heats.at(heatIds[b]);
        for (const int body : sent[b]) {
            for (int i = 0; i < heat.entries.size(); ++i)
                wanted.append({heat.entries.at(i).participation, hundredthsOf(heat.id, body, i)});
        }
    }
    const Results stored = storedResults(*newPrimary, before);
    QCOMPARE(stored.size(), wanted.size());
    QVERIFY(stored == sorted(wanted));

    for (int b = 0; b < 2; ++b) {
        const QString log = lines[b].bridge.log();
        QVERIFY2(log.contains(QStringLiteral("a server accepts writes again")), qPrintable(log));
    }
}

// Four bridges each store 100 results tables at the same moment, two of them (a main and a
// backup camera) the same bodies of the same heats, with the database serialising transactions
// so that conflicts arise: every body is stored, the rows are those one bridge would leave, and
// no bridge logs a failure. Their next-event notices for one heat give one notice.
void TestFailover::fourBridgesOnOneDatabase()
{
    if (!promoted)
        QSKIP("needs the promoted standby of the failover");
    const MeetDbEnv &env = standby.env();
    QVERIFY(adminSql(env, QStringLiteral("ALTER DATABASE %1 SET default_transaction_isolation = "
                                         "'serializable'")
                              .arg(env.database)));
    std::unique_ptr<MeetDatabase> db = env.openDatabase();
    QVERIFY(db);
    const qint64 before = lastLogId(*db);

    const std::array<QList<int>, 4> heatsOf{QList<int>{11, 12, 14}, QList<int>{15, 17, 18},
                                            QList<int>{19, 20, 21}, QList<int>{19, 20, 21}};
    std::array<LineBridge, 4> lines;
    for (int b = 0; b < 4; ++b)
        QVERIFY(lines[b].start(env.serverText(),
                               workDir.filePath(QStringLiteral("four-%1.journal").arg(b)), env));

    constexpr int kTables = 100;
    const QByteArray rok = reply("ROK", {}, true);
    for (int t = 0; t < kTables; ++t) {
        // All four on their way before any answer is read.
        for (int b = 0; b < 4; ++b) {
            const QList<int> &own = heatsOf[b];
            QVERIFY(lines[b].peer.write(
                request("RFL", rflBody(heats.at(own.at(t % own.size())), t)) + kPing));
        }
        for (int b = 0; b < 4; ++b)
            QCOMPARE(lines[b].peer.answer(), rok);
    }

    // One next event from all four at once.
    const qint64 beforeNotices = lastLogId(*db);
    for (int b = 0; b < 4; ++b)
        QVERIFY(lines[b].peer.write(request("NXE", "7,1,2") + kPing));
    for (int b = 0; b < 4; ++b)
        QCOMPARE(lines[b].peer.answer(), QByteArray());
    QCOMPARE(db->run(QStringLiteral("SELECT count(*) FROM function_call_log WHERE id > $1 AND "
                                    "fn = 'whatishappening' AND notice_type = 'quillotek next "
                                    "event'"),
                     {beforeNotices})
                 .value(0)
                 .toInt(),
             1);

    // The rows one bridge storing the same bodies in the same order would leave: each heat holds
    // its last body, and every body's results are stored once per bridge that sent it.
    Results wanted;
    std::map<int, int> expected;
    for (int b = 0; b < 4; ++b) {
        for (int t = 0; t < kTables; ++t) {
            const Heat &heat = heats.at(heatsOf[b].at(t % heatsOf[b].size()));
            for (int i = 0; i < heat.entries.size(); ++i) {
                wanted.append({heat.entries.at(i).participation, hundredthsOf(heat.id, t, i)});
                expected[heat.entries.at(i).participation] = hundredthsOf(heat.id, t, i);
            }
        }
    }
    const Results stored = storedResults(*db, before);
    QCOMPARE(stored.size(), wanted.size());
    QVERIFY(stored == sorted(wanted));
    QVERIFY(heldResults(*db, heatsOf[0] + heatsOf[1] + heatsOf[2], expected) == expected);

    for (int b = 0; b < 4; ++b) {
        const QString log = lines[b].bridge.log();
        for (const char *failure : {"not stored", "statement failed", "deadlock", "serializ"})
            QVERIFY2(!log.contains(QLatin1String(failure)), qPrintable(log));
        QVERIFY(fileContents(lines[b].journal).isEmpty());
    }
    QVERIFY(adminSql(
        env,
        QStringLiteral("ALTER DATABASE %1 RESET default_transaction_isolation").arg(env.database)));
}

QTEST_GUILESS_MAIN(TestFailover)
#include "tst_failover.moc"
