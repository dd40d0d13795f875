// Cutting what arrives on a line into packets and stray runs, as hytek-linecheck, the test
// support and the benchmarks read the bridge's replies.

#include "protocol/packetreader.h"

#include <QTest>

using hytek::PacketReader;

// QTest columns need a registered metatype before a row can hold the list of expected items.
Q_DECLARE_METATYPE(QList<hytek::PacketReader::Item>)

namespace {

// Builds an expected item of kind Packet, with the SOH and EOT delimiters left inside the bytes,
// as the rows show.
PacketReader::Item packet(const QByteArray &bytes)
{
    return {PacketReader::Item::Packet, bytes};
}

PacketReader::Item stray(const QByteArray &bytes)
{
    return {PacketReader::Item::Stray, bytes};
}

} // namespace

class TestPacketReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cutting_data();
    void cutting();
};

void TestPacketReader::cutting_data()
{
    // Each row feeds its chunks in order, expects the items from all feeds together, and then
    // expects the bytes still held.
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QList<PacketReader::Item>>("items");
    QTest::addColumn<QByteArray>("pending");

    const QByteArray whr("\x01WHR\x02Kavelin - Hytek\x04");
    const QByteArray rok("\x01ROK\x02\x03"
                         "CHK=00000205\x04");
    QTest::newRow("one packet in one read")
        << QByteArrayList{whr} << QList<PacketReader::Item>{packet(whr)} << QByteArray();
    // Chunks of 3 bytes, 10 bytes and the rest: the reader keeps partial bytes across feeds and
    // gives one packet only after the last chunk.
    QTest::newRow("a packet split over three reads")
        << QByteArrayList{whr.left(3), whr.mid(3, 10), whr.mid(13)}
        << QList<PacketReader::Item>{packet(whr)} << QByteArray();
    QTest::newRow("a packet one byte per read") <<
        [&] {
            QByteArrayList bytes;
            for (const char c : rok)
                bytes << QByteArray(1, c);
            return bytes;
        }() << QList<PacketReader::Item>{packet(rok)}
                                                << QByteArray();
    QTest::newRow("two packets in one read")
        << QByteArrayList{whr + rok} << QList<PacketReader::Item>{packet(whr), packet(rok)}
        << QByteArray();
    QTest::newRow("noise before SOH")
        << QByteArrayList{QByteArray("\x00zz", 3) + whr}
        << QList<PacketReader::Item>{stray(QByteArray("\x00zz", 3)), packet(whr)} << QByteArray();
    // An SOH that arrives before the EOT ends the unfinished run as stray, and the packet that SOH
    // starts is still cut out whole.
    QTest::newRow("a packet cut short by the next SOH")
        << QByteArrayList{QByteArray("\x01SLR\x02"
                                     "1,1"),
                          rok}
        << QList<PacketReader::Item>{stray(QByteArray("\x01SLR\x02"
                                                      "1,1")),
                                     packet(rok)}
        << QByteArray();
    // A lone EOT closes a stray run that includes it, and the packet right after it is unaffected.
    QTest::newRow("EOT without SOH")
        << QByteArrayList{QByteArray("junk\x04") + whr}
        << QList<PacketReader::Item>{stray(QByteArray("junk\x04")), packet(whr)} << QByteArray();
    // rok.left(5) ends after its second delimiter with no EOT, so it is held, not reported.
    QTest::newRow("unfinished packet stays pending")
        << QByteArrayList{whr + rok.left(5)} << QList<PacketReader::Item>{packet(whr)}
        << rok.left(5);
    // Bytes after a packet with no SOH among them are not reported as stray yet; they wait in
    // pending.
    QTest::newRow("noise after a packet stays pending")
        << QByteArrayList{whr + "~~"} << QList<PacketReader::Item>{packet(whr)} << QByteArray("~~");
}

void TestPacketReader::cutting()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QList<PacketReader::Item>, items);
    QFETCH(QByteArray, pending);
    PacketReader reader;
    QList<PacketReader::Item> got;
    for (const QByteArray &chunk : chunks)
        got += reader.feed(chunk);
    QCOMPARE(got.size(), items.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got.at(i).kind, items.at(i).kind);
        QCOMPARE(got.at(i).bytes, items.at(i).bytes);
    }
    // pending() leaves the bytes in place, and takePending() returns the same bytes and empties
    // the reader.
    QCOMPARE(reader.pending(), pending);
    QCOMPARE(reader.takePending(), pending);
    QVERIFY(reader.pending().isEmpty());
}

QTEST_GUILESS_MAIN(TestPacketReader)
#include "tst_packetreader.moc"
