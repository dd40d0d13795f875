// Framing of the serial byte stream and the order of the serial port list: pure code, from tables.

#include "line/packetframer.h"
#include "serial/portorder.h"
#include "serial/serialportlistmodel.h"

#include <QTest>

using Chunks = QList<QByteArray>;

// Data-driven checks of PacketFramer, of the sorting of port names and of the port list model, all
// run without a serial device.
class TestFraming : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framing_data();
    void framing();
    void pendingCap_data();
    void pendingCap();
    void portOrder_data();
    void portOrder();
    void portListModel();
};

void TestFraming::framing_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Chunks>("packets");
    QTest::addColumn<QByteArray>("pending");

    // Adjacent literals are split so that a hex escape does not take in the digit or letter after
    // it, as "\x021" would. A packet runs from SOH through EOT; anything before SOH is dropped,
    // and an unfinished packet stays pending.
    QTest::newRow("noise before SOH, a partial packet left pending")
        << Chunks{QByteArray("xy\x01SLM\x02"
                             "1\x04\x01I")}
        << Chunks{QByteArray("\x01SLM\x02"
                             "1\x04")}
        << QByteArray("\x01I");
    // The framer keeps a partial packet between feed() calls and emits it once its EOT arrives.
    QTest::newRow("a packet over three reads")
        << Chunks{QByteArray("\x01W"), QByteArray("HM"), QByteArray("\x02\x04")}
        << Chunks{QByteArray("\x01WHM\x02\x04")} << QByteArray();
    QTest::newRow("two packets in one read") << Chunks{QByteArray("\x01"
                                                                  "A\x02"
                                                                  "1\x04\x01"
                                                                  "B\x02"
                                                                  "2\x04")}
                                             << Chunks{QByteArray("\x01"
                                                                  "A\x02"
                                                                  "1\x04"),
                                                       QByteArray("\x01"
                                                                  "B\x02"
                                                                  "2\x04")}
                                             << QByteArray();
    // An EOT with no SOH before it emits nothing, and the bytes before it are dropped too, so
    // nothing is left pending.
    QTest::newRow("EOT without SOH emits nothing and clears")
        << Chunks{QByteArray("abc\x04"), QByteArray("\x04")} << Chunks{} << QByteArray();
    // A second SOH starts the packet again, so "\x01SL" is lost.
    QTest::newRow("SOH inside a packet discards the part before it")
        << Chunks{QByteArray("\x01SL\x01WHM\x02\x04")} << Chunks{QByteArray("\x01WHM\x02\x04")}
        << QByteArray();
    QTest::newRow("SOH EOT is a two-byte packet")
        << Chunks{QByteArray("\x01\x04")} << Chunks{QByteArray("\x01\x04")} << QByteArray();
    // Only SOH and EOT frame a packet; STX and ETX pass through as content.
    QTest::newRow("STX and ETX are ordinary bytes") << Chunks{QByteArray("\x01R\x02\x03"
                                                                         "C\x04")}
                                                    << Chunks{QByteArray("\x01R\x02\x03"
                                                                         "C\x04")}
                                                    << QByteArray();
}

void TestFraming::framing()
{
    QFETCH(Chunks, chunks);
    QFETCH(Chunks, packets);
    QFETCH(QByteArray, pending);

    PacketFramer framer;
    Chunks got;
    // All chunks go to one framer so that its state carries from one read to the next.
    for (const QByteArray &chunk : chunks)
        got += framer.feed(chunk);
    QCOMPARE(got, packets);
    QCOMPARE(framer.pending(), pending);
}

void TestFraming::pendingCap_data()
{
    QTest::addColumn<qsizetype>("packetSize");
    QTest::addColumn<bool>("emitted");

    // kMaxPacketSize counts the whole packet, SOH and EOT included: a packet of exactly that size
    // is emitted, and one byte more gets it dropped.
    QTest::newRow("exactly 64 KiB with SOH and EOT") << PacketFramer::kMaxPacketSize << true;
    QTest::newRow("64 KiB + 1") << PacketFramer::kMaxPacketSize + 1 << false;
    QTest::newRow("1 MiB") << qsizetype(1024 * 1024) << false;
}

void TestFraming::pendingCap()
{
    QFETCH(qsizetype, packetSize);
    QFETCH(bool, emitted);

    // The packet is built to exactly packetSize bytes: the 5-byte header, then packetSize − 6
    // filler bytes, then EOT; for 1 MiB that is 5 + 1048570 + 1 = 1048576.
    QByteArray big("\x01RFL\x02");
    big.append(QByteArray(packetSize - big.size() - 1, 'a'));
    big.append('\x04');
    QCOMPARE(big.size(), packetSize);

    // A dropped packet must log both warnings; a message announced to ignoreMessage that never
    // comes makes the test fail.
    if (!emitted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("without EOT")));
    if (!emitted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("dropped a packet")));

    PacketFramer framer;
    Chunks got;
    // In serial-sized reads, followed by a normal packet that must still come through.
    for (qsizetype i = 0; i < big.size(); i += 4096)
        got += framer.feed(QByteArrayView(big).sliced(i, qMin<qsizetype>(4096, big.size() - i)));
    // The pending buffer stays below the cap, so oversized data is not kept piling up.
    QVERIFY(framer.pending().size() < PacketFramer::kMaxPacketSize);
    got += framer.feed("\x01WHM\x02\x04");

    const Chunks expected = emitted ? Chunks{big, QByteArray("\x01WHM\x02\x04")}
                                    : Chunks{QByteArray("\x01WHM\x02\x04")};
    QCOMPARE(got, expected);
}

void TestFraming::portOrder_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sorted");

    // COM names are ordered by their number, not as text, so COM2 comes before COM10.
    QTest::newRow("COM names by number")
        << QStringList{QStringLiteral("COM10"), QStringLiteral("COM2"), QStringLiteral("COM1")}
        << QStringList{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM10")};
    // The COM names come first in numeric order, and the rest follow in plain text order, which
    // puts ttyS10 before ttyS2.
    QTest::newRow("other names as text, around the COM block")
        << QStringList{QStringLiteral("ttyUSB0"), QStringLiteral("COM12"),  QStringLiteral("LPT1"),
                       QStringLiteral("COM3"),    QStringLiteral("ttyS10"), QStringLiteral("ttyS2")}
        << QStringList{QStringLiteral("COM3"),  QStringLiteral("COM12"),
                       QStringLiteral("LPT1"),  QStringLiteral("ttyS10"),
                       QStringLiteral("ttyS2"), QStringLiteral("ttyUSB0")};
    // Lowercase "com" is not taken as the prefix, so these names keep text order and com10 comes
    // before com9.
    QTest::newRow("the prefix is case-sensitive")
        << QStringList{QStringLiteral("com10"), QStringLiteral("com9")}
        << QStringList{QStringLiteral("com10"), QStringLiteral("com9")};
}

void TestFraming::portOrder()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, sorted);
    QCOMPARE(sortedPortNames(names), sorted);
}

void TestFraming::portListModel()
{
    SerialPortListModel model;
    model.setPorts({QStringLiteral("COM1"), QStringLiteral("/dev/pts/7")});
    QCOMPARE(model.rowCount(), 2);
    // Only the display role answers: the edit role, a row past the end and an invalid index all
    // give an invalid QVariant, while the rows still report themselves as editable.
    QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("/dev/pts/7"));
    QVERIFY(!model.data(model.index(0, 0), Qt::EditRole).isValid());
    QVERIFY(!model.data(model.index(5, 0)).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());
    QCOMPARE(model.flags(model.index(0, 0)),
             Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
}

QTEST_GUILESS_MAIN(TestFraming)
#include "tst_framing.moc"
