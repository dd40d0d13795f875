// Discovery datagrams and the server list, from tables: what the bridge sends, which answers it
// accepts and how it reads them, and how the list tells its views.

#include "discovery/challenge.h"
#include "discovery/discoveryprotocol.h"
#include "discovery/serverslistmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

class TestDiscoveryProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void challenge();
    void unshift_data();
    void unshift();
    void answers_data();
    void answers();
    void login_data();
    void login();
    void serverList();
};

// The power is never reduced inside the loop, so each comparison assumes kDiscoveryBase to the
// sixth still fits a quint64. It pins discoveryChallenge(n) to the base's n-th power modulo
// kDiscoveryModulus for n = 1 to 6.
void TestDiscoveryProtocol::challenge()
{
    quint64 power = 1;
    for (int exponent = 1; exponent <= 6; ++exponent) {
        power *= kDiscoveryBase;
        QCOMPARE(discoveryChallenge(exponent), power % kDiscoveryModulus);
    }
    // Pins the exact bytes of a request: the token, then the challenge's field, each followed by
    // ';'.
    QCOMPARE(discoveryRequest(discoveryChallenge(2)), QByteArray("KVQUILLOTEK;49;"));
}

// Unshifting moves each letter back by the key, wrapping within the 26 letters of its case, and
// swaps upper and lower case. The result depends only on the key modulo 26.
void TestDiscoveryProtocol::unshift_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("key");
    QTest::addColumn<QString>("plain");

    QTest::newRow("key 0 only swaps case") << "Kavelin" << qint64(0) << "kAVELIN";
    // 52 is two full turns of 26, so only the case swap remains.
    QTest::newRow("a multiple of the wrap length") << "abc" << qint64(52) << "ABC";
    // With key 2, a, b and c step back to y, z and a, then swap case: "YZA".
    QTest::newRow("wraps below a") << "abc" << qint64(2) << "YZA";
    // Digits and punctuation are copied unchanged. T steps back to S and becomes s; x steps back
    // to w and becomes W.
    QTest::newRow("other characters pass") << "T3.^;x" << qint64(1) << "s3.^;W";
    // -1 read as unsigned is 2^64 - 1, which is 15 modulo 26.
    QTest::newRow("negative key read as unsigned") << "a" << qint64(-1) << "L";
}

// Each row is checked twice: decoding the given text, and decoding what shiftLetters made of the
// plain text with the same key.
void TestDiscoveryProtocol::unshift()
{
    QFETCH(QString, text);
    QFETCH(qint64, key);
    QFETCH(QString, plain);
    QCOMPARE(unshiftLetters(text, key), plain);
    // The responder's shift is the exact inverse.
    QCOMPARE(unshiftLetters(shiftLetters(plain, key), key), plain);
}

// An answer is "KVQUILLOTEKANSWER;key;payload", with the payload's fields joined by '^' and
// shifted by the key. A record is the decoded fields joined by ';' plus three trailing fields. The
// last of these is the port: 5432 unless a seventh field holds a port from 1 to 65535.
void TestDiscoveryProtocol::answers_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("record"); // empty: dropped

    // The rows go through the real encoder with key 7, so decoding is checked against it rather
    // than against hand-shifted text.
    const auto answer = [](const QStringList &fields, qint64 key = 7) {
        return discoveryAnswer(fields, key);
    };
    const QStringList four{QStringLiteral("Stadium"), QStringLiteral("timer"),
                           QStringLiteral("Secret1"), QStringLiteral("kavelin")};

    QTest::newRow("four fields") << answer(four) << "Stadium;timer;Secret1;kavelin;0;0;5432";
    QTest::newRow("six fields: no port")
        << answer(four + QStringList{QStringLiteral("12"), QStringLiteral("6543")})
        << "Stadium;timer;Secret1;kavelin;12;0;5432";
    QTest::newRow("seven fields carry the port")
        << answer(four +
                  QStringList{QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("6543")})
        << "Stadium;timer;Secret1;kavelin;1;1;6543";
    QTest::newRow("port 0") << answer(four + QStringList{QStringLiteral("1"), QStringLiteral("9"),
                                                         QStringLiteral("0")})
                            << "Stadium;timer;Secret1;kavelin;1;1;5432";
    // Found by fuzzing: a port field above 65535 reached the record and the login.
    QTest::newRow("a port above 65535 gives the default")
        << answer(four +
                  QStringList{QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("70000")})
        << "Stadium;timer;Secret1;kavelin;1;1;5432";
    QTest::newRow("a negative port gives the default")
        << answer(four +
                  QStringList{QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("-1")})
        << "Stadium;timer;Secret1;kavelin;1;1;5432";
    QTest::newRow("empty login fields stay empty")
        << answer({QStringLiteral("S"), QString(), QString(), QString()}) << "S;;;;0;0;5432";
    // Only the token's start is matched, so a suffix such as "v2" is accepted. Key 0 leaves just
    // the case swap, which turns "sTADIUM" into "Stadium".
    QTest::newRow("extra characters after the token")
        << QByteArray("KVQUILLOTEKANSWERv2;0;sTADIUM^TIMER^PW^X") << "Stadium;timer;pw;x;0;0;5432";
    QTest::newRow("a key that is not a number is 0")
        << QByteArray("KVQUILLOTEKANSWER;k;sTADIUM^TIMER^PW^X") << "Stadium;timer;pw;x;0;0;5432";
    // Only the first two ';' split the datagram. The payload's own ';' survives decoding and reads
    // as one more field in the record.
    QTest::newRow(";-characters in the payload belong to it")
        << QByteArray("KVQUILLOTEKANSWER;0;A;B^C^D^E") << "a;b;c;d;e;0;0;5432";
    // An empty record column means serverRecordFromAnswer must return no value at all.
    QTest::newRow("wrong token") << QByteArray("KVQUILLOTEK;49;") << QString();
    QTest::newRow("token in lower case") << QByteArray("kvquillotekanswer;0;a^b^c^d") << QString();
    QTest::newRow("too few ; parts") << QByteArray("KVQUILLOTEKANSWER;0") << QString();
    QTest::newRow("three fields") << QByteArray("KVQUILLOTEKANSWER;0;a^b^c") << QString();
}

void TestDiscoveryProtocol::answers()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, record);
    const std::optional<QString> got = serverRecordFromAnswer(datagram);
    QCOMPARE(got.has_value(), !record.isEmpty());
    if (got)
        QCOMPARE(*got, record);
}

// From a record the login takes the second and third fields as user and password and the seventh
// as the port. Any port that is not a number from 1 to 65535 becomes 5432.
void TestDiscoveryProtocol::login_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("port");

    QTest::newRow("a full record") << "S;timer;pw;x;1;1;6543"
                                   << "timer"
                                   << "pw" << 6543;
    QTest::newRow("no record: the meet system's defaults") << ""
                                                           << "test"
                                                           << "plum" << 5432;
    QTest::newRow("a port that is not a number") << "S;u;p;x;1;1;abc"
                                                 << "u"
                                                 << "p" << 5432;
    // Found by fuzzing: such ports became 70000 and -1 in the login.
    QTest::newRow("a port above 65535") << "S;u;p;x;1;1;70000"
                                        << "u"
                                        << "p" << 5432;
    QTest::newRow("a port that does not fit an int") << "S;u;p;x;1;1;4294967295"
                                                     << "u"
                                                     << "p" << 5432;
}

void TestDiscoveryProtocol::login()
{
    QFETCH(QString, record);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, port);
    // The host is the dotted form of the address key 0x0A000005, not anything in the record.
    const ServerLogin login = serverLogin(0x0A000005, record);
    QCOMPARE(login.host, QStringLiteral("10.0.0.5"));
    QCOMPARE(login.user, user);
    QCOMPARE(login.password, password);
    QCOMPARE(login.port, port);
}

// The model reads a Records container that the test owns and hands over by pointer. Rows are keyed
// by IPv4 address as a quint32.
void TestDiscoveryProtocol::serverList()
{
    ServersListModel::Records records;
    ServersListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    model.setRecords(&records);

    // The spies start after setRecords, so they count only what addServer emits.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.addServer(0xC0A80102, QStringLiteral("Hall;u;p;x;0;0;5432"));   // 192.168.1.2
    model.addServer(0x0A000005, QStringLiteral("Track;u;p;x;0;0;5432"));  // 10.0.0.5
    // Adding an address already in the list replaces its record in place: one dataChanged and no
    // new row.
    model.addServer(0xC0A80102, QStringLiteral("Hall 2;u;p;x;0;0;5432")); // replaces

    // Address order, not arrival order; the new row went in above the first.
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(0)).toString(), QStringLiteral("Track"));
    QCOMPARE(model.data(model.index(1)).toString(), QStringLiteral("Hall 2"));
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.at(1).at(1).toInt(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);

    // Out-of-range lookups answer empty rather than failing: keyAt past the end gives 0, an
    // unknown address an empty record, and an invalid index an empty display string. EditRole
    // carries nothing.
    QCOMPARE(model.keyAt(1), 0xC0A80102u);
    QCOMPARE(model.keyAt(2), 0u);
    QCOMPARE(model.recordFor(0x01020304), QString());
    QVERIFY(!model.data(model.index(0), Qt::EditRole).isValid());
    QCOMPARE(model.data(model.index(7)).toString(), QString());

    // A server in recovery is shown as a standby, and only its row changes.
    changed.clear();
    // Standby shows as a suffix on the display text; the record stays as it was.
    model.setStandby(0xC0A80102, true);
    QCOMPARE(model.data(model.index(1)).toString(), QStringLiteral("Hall 2 (standby)"));
    QCOMPARE(model.data(model.index(0)).toString(), QStringLiteral("Track"));
    QVERIFY(model.isStandby(0xC0A80102));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
    // Setting the same standby state again emits no signal.
    model.setStandby(0xC0A80102, true); // no news
    QCOMPARE(changed.count(), 1);
    // Promoted: shown as any server again.
    model.setStandby(0xC0A80102, false);
    QCOMPARE(model.data(model.index(1)).toString(), QStringLiteral("Hall 2"));
    QCOMPARE(changed.count(), 2);
}

QTEST_GUILESS_MAIN(TestDiscoveryProtocol)
#include "tst_discoveryprotocol.moc"
