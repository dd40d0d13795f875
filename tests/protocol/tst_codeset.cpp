// The single-byte code sets: bytes for letters inside and outside each set, "?" for what a set
// lacks, decoding back, and the names.

#include "protocol/codeset.h"
#include "protocol/hytekpacket.h"

#include <QTest>

namespace {

// Looks up a code set by name and stops the whole run through qFatal when the name is unknown. A
// mistyped set name in a data row therefore fails loudly, instead of the test dereferencing an
// empty optional.
CodeSet codeSet(const QString &name)
{
    const std::optional<CodeSet> set = codeSetFromName(name);
    if (!set)
        qFatal("no code set named %s", qPrintable(name));
    return *set;
}

} // namespace

// QTest runs each slot that has a _data twin once per row that the twin adds. QFETCH then reads
// that row's columns by name and type.
class TestCodeSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convertersPresent();
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void everyByteReadsBack_data();
    void everyByteReadsBack();
    void names_data();
    void names();
};

// A missing converter fails here by name, instead of showing up only as wrong bytes in every row
// of the tests below.
void TestCodeSet::convertersPresent()
{
    QVERIFY(isCodeSetAvailable(CodeSet::Latin1));
    QVERIFY(isCodeSetAvailable(CodeSet::Windows1252));
    QVERIFY(isCodeSetAvailable(CodeSet::Windows1250));
}

void TestCodeSet::encode_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // roundTrip is true where decoding the expected bytes must give back the input text. It is
    // false where a character the set lacks became "?", because "?" decodes to itself and not to
    // the lost character.
    QTest::addColumn<bool>("roundTrip");

    const QString latin1 = QStringLiteral("latin1");
    const QString west = QStringLiteral("windows-1252");
    const QString central = QStringLiteral("windows-1250");
    // A character outside the BMP is two UTF-16 units. The rows that use it expect one "?" for the
    // pair, so the encoder must treat a surrogate pair as one character.
    const QString emoji = QStringLiteral("a\U0001F600b");
    // A high surrogate with no low one after it. The row expects it to become a single "?", with
    // the letters on both sides kept.
    const QString loneSurrogate = QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b");

    QTest::newRow("Central European name in windows-1250")
        << central << QStringLiteral("Ondřej Šimić")
        << QByteArray("Ond\xF8"
                      "ej \x8Aimi\xE6")
        << true;
    QTest::newRow("letters shared with Latin-1 in windows-1250")
        << central << QStringLiteral("éüÄ") << QByteArray("\xE9\xFC\xC4") << true;
    QTest::newRow("OE ligature in windows-1252")
        << west << QStringLiteral("Œ") << QByteArray("\x8C") << true;
    QTest::newRow("S caron in windows-1252")
        << west << QStringLiteral("Š") << QByteArray("\x8A") << true;
    QTest::newRow("euro in windows-1252")
        << west << QStringLiteral("€") << QByteArray("\x80") << true;
    QTest::newRow("Latin-1 letter in windows-1252")
        << west << QStringLiteral("Chloé") << QByteArray("Chlo\xE9") << true;
    // The same name round-trips in windows-1250. In windows-1252 only the r caron is missing, so
    // only that letter turns into "?" and the rest keeps its bytes.
    QTest::newRow("r caron lacking in windows-1252")
        << west << QStringLiteral("Ondřej") << QByteArray("Ond?ej") << false;
    QTest::newRow("euro lacking in latin1")
        << latin1 << QStringLiteral("5 €") << QByteArray("5 ?") << false;
    QTest::newRow("e acute in latin1")
        << latin1 << QStringLiteral("é") << QByteArray("\xE9") << true;
    QTest::newRow("emoji is one ? in latin1") << latin1 << emoji << QByteArray("a?b") << false;
    QTest::newRow("emoji is one ? in windows-1252") << west << emoji << QByteArray("a?b") << false;
    QTest::newRow("emoji is one ? in windows-1250")
        << central << emoji << QByteArray("a?b") << false;
    QTest::newRow("lone surrogate is one ? in windows-1252")
        << west << loneSurrogate << QByteArray("a?b") << false;
    // For each of the three sets, plain ASCII, the control character U+001A and the empty string
    // must pass through unchanged and round-trip.
    for (const QString &set : {latin1, west, central}) {
        QTest::addRow("ASCII unchanged in %s", qPrintable(set))
            << set << QStringLiteral("Jones, Jr. \"JJ\" 10.23;")
            << QByteArray("Jones, Jr. \"JJ\" 10.23;") << true;
        // The literal is split so that the hex escape \x1A ends before "b". In one literal, the
        // escape would swallow b as a further hex digit.
        QTest::addRow("U+001A kept in %s", qPrintable(set)) << set
                                                            << QStringLiteral("a\x1A"
                                                                              "b")
                                                            << QByteArray("a\x1A"
                                                                          "b")
                                                            << true;
        QTest::addRow("empty in %s", qPrintable(set)) << set << QString() << QByteArray() << true;
    }
}

void TestCodeSet::encode()
{
    QFETCH(QString, set);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, roundTrip);

    QCOMPARE(encodeText(text, codeSet(set)), bytes);
    // For latin1, the general encoder must agree byte for byte with the wire encoder that replies
    // use, so both paths turn the same text into the same bytes.
    if (codeSet(set) == CodeSet::Latin1)
        QCOMPARE(encodeText(text, CodeSet::Latin1), hytek::toWireText(text));
    // Only rows that lost nothing to "?" are decoded back and compared with the input.
    if (roundTrip)
        QCOMPARE(decodeText(bytes, codeSet(set)), text);
}

void TestCodeSet::decode_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("0x8A is S caron in windows-1252")
        << "windows-1252" << QByteArray("\x8A") << QStringLiteral("Š");
    QTest::newRow("0x8C is S acute in windows-1250")
        << "windows-1250" << QByteArray("\x8C") << QStringLiteral("Ś");
    // Latin-1 maps each byte to the code point with the same number. So 0x8A becomes the control
    // U+008A here, where windows-1252 gives a letter.
    QTest::newRow("0x8A is a control character in latin1")
        << "latin1" << QByteArray("\x8A") << QStringLiteral("\u008A");
    // A byte that windows-1252 leaves undefined is read as the code point with the same number,
    // not dropped or replaced. everyByteReadsBack depends on this.
    QTest::newRow("undefined 0x81 in windows-1252 reads as U+0081")
        << "windows-1252" << QByteArray("\x81") << QStringLiteral("\u0081");
    // The length 3 is given because constructing from a char pointer alone would stop at the NUL.
    // The expected text is built the same way so that its NUL survives.
    QTest::newRow("NUL kept") << "windows-1250" << QByteArray("a\0b", 3)
                              << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
}

void TestCodeSet::decode()
{
    QFETCH(QString, set);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeText(bytes, codeSet(set)), text);
}

void TestCodeSet::everyByteReadsBack_data()
{
    QTest::addColumn<QString>("set");
    QTest::newRow("latin1") << "latin1";
    QTest::newRow("windows-1252") << "windows-1252";
    QTest::newRow("windows-1250") << "windows-1250";
}

// A file read and written again keeps its bytes, also those a code set leaves undefined.
void TestCodeSet::everyByteReadsBack()
{
    QFETCH(QString, set);
    QByteArray bytes;
    // All 256 byte values in order. On platforms where char is signed, char(b) for b above 127 is
    // negative but stores the same byte.
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    const QString text = decodeText(bytes, codeSet(set));
    // A size of 256 shows that each byte decoded to exactly one UTF-16 unit, with nothing dropped,
    // merged or expanded.
    QCOMPARE(text.size(), 256);
    // Encoding must restore every byte, including undefined ones. For example, 0x81 in
    // windows-1252 decodes to U+0081 and must encode back to 0x81.
    QCOMPARE(encodeText(text, codeSet(set)), bytes);
}

void TestCodeSet::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    // canonical is the name that codeSetName returns for the set; it is empty for names that are
    // not known.
    QTest::addColumn<QString>("canonical");

    QTest::newRow("latin1") << "latin1" << true << "latin1";
    QTest::newRow("windows-1252") << "windows-1252" << true << "windows-1252";
    QTest::newRow("windows-1250") << "windows-1250" << true << "windows-1250";
    // Letter case is ignored, but the hyphen and surrounding blanks are not: "windows1252" and "
    // latin1" are rejected. The canonical names in these rows are all lower case.
    QTest::newRow("any case") << "Windows-1250" << true << "windows-1250";
    QTest::newRow("upper case") << "LATIN1" << true << "latin1";
    QTest::newRow("without hyphen") << "windows1252" << false << "";
    QTest::newRow("blank around") << " latin1" << false << "";
    QTest::newRow("UTF-8 is no single-byte code set") << "utf-8" << false << "";
    QTest::newRow("empty") << "" << false << "";
}

void TestCodeSet::names()
{
    QFETCH(QString, name);
    QFETCH(bool, known);
    QFETCH(QString, canonical);

    const std::optional<CodeSet> set = codeSetFromName(name);
    QCOMPARE(set.has_value(), known);
    if (set) {
        QCOMPARE(codeSetName(*set), canonical);
        // The canonical name must parse back to the same set, so a name written out through
        // codeSetName can be read in again.
        QCOMPARE(codeSetFromName(codeSetName(*set)), set);
    }
}

QTEST_GUILESS_MAIN(TestCodeSet)
#include "tst_codeset.moc"
