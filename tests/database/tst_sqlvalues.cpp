// Values between the bridge and the meet database: the text a parameter is bound with, the value
// a column's text is read as, and both together through a real server, where a value must come
// back as it went (quotes and backslashes in a text included, since values are bound, never
// spliced into the statement).

#include "database/meetdatabase.h"
#include "database/sqlvalues.h"
#include "support/meetdbenv.h"

#include <QDate>
#include <QDateTime>
#include <QTest>

#include <memory>

// Lets std::optional<QByteArray> be a data column. An empty optional is SQL NULL, kept apart from
// an empty array, as the "empty text is no NULL" row needs.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// Type oids as PostgreSQL fixes them.
constexpr unsigned kBool = 16;
constexpr unsigned kInt8 = 20;
constexpr unsigned kInt2 = 21;
constexpr unsigned kInt4 = 23;
constexpr unsigned kFloat8 = 701;
constexpr unsigned kText = 25;
constexpr unsigned kNumeric = 1700;
constexpr unsigned kDate = 1082;
constexpr unsigned kTimestamp = 1114;
constexpr unsigned kTimestampTz = 1184;

// Quotes, a backslash, a semicolon and a comment marker in one text; it goes through all three
// tables and must come back unchanged each time.
const QString kQuoted = QStringLiteral("O'Brien \"Jr\" \\ ''; DROP TABLE heats; --");

} // namespace

class TestSqlValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parameterText_data();
    void parameterText();
    void resultValue_data();
    void resultValue();
    void throughTheServer_data();
    void throughTheServer();
};

void TestSqlValues::parameterText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<std::optional<QByteArray>>("text");

    // An invalid QVariant and a null int or QString all give no text, that is, NULL.
    QTest::newRow("invalid is NULL") << QVariant() << std::optional<QByteArray>();
    QTest::newRow("null int is NULL")
        << QVariant(QMetaType::fromType<int>()) << std::optional<QByteArray>();
    QTest::newRow("null text is NULL")
        << QVariant(QMetaType::fromType<QString>()) << std::optional<QByteArray>();
    QTest::newRow("int") << QVariant(-42) << std::optional<QByteArray>("-42");
    // 5000000000 is above 2147483647, the largest int, so its text must come from the full 64-bit
    // value.
    QTest::newRow("bigint beyond 32 bits")
        << QVariant(qint64(5000000000)) << std::optional<QByteArray>("5000000000");
    // Booleans are written as t and f, PostgreSQL's text form.
    QTest::newRow("bool true") << QVariant(true) << std::optional<QByteArray>("t");
    QTest::newRow("bool false") << QVariant(false) << std::optional<QByteArray>("f");
    QTest::newRow("numeric text") << QVariant(QStringLiteral("12.50"))
                                  << std::optional<QByteArray>("12.50");
    QTest::newRow("empty text is no NULL")
        << QVariant(QStringLiteral("")) << std::optional<QByteArray>("");
    QTest::newRow("text with quotes")
        << QVariant(kQuoted) << std::optional<QByteArray>(kQuoted.toUtf8());
    // Text is encoded as UTF-8, not Latin-1, which has no Ł.
    QTest::newRow("text beyond Latin-1 in UTF-8")
        << QVariant(QStringLiteral("Łódź"))
        << std::optional<QByteArray>("\xc5\x81\xc3\xb3\x64\xc5\xba");
    // A QByteArray goes out as its bytes, with no conversion through text.
    QTest::newRow("bytes as they are")
        << QVariant(QByteArray("a\xe9", 2)) << std::optional<QByteArray>(QByteArray("a\xe9", 2));
}

void TestSqlValues::parameterText()
{
    QFETCH(QVariant, value);
    QFETCH(std::optional<QByteArray>, text);
    // The :: reaches the free function, which this slot's own name hides.
    QCOMPARE(::parameterText(value), text);
}

void TestSqlValues::resultValue_data()
{
    QTest::addColumn<unsigned>("typeOid");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("bool t") << kBool << QByteArray("t") << QVariant(true);
    QTest::newRow("bool f") << kBool << QByteArray("f") << QVariant(false);
    QTest::newRow("smallint") << kInt2 << QByteArray("-7") << QVariant(-7);
    // 2147483647, the largest int, still reads as an int.
    QTest::newRow("int") << kInt4 << QByteArray("2147483647") << QVariant(2147483647);
    QTest::newRow("bigint beyond 32 bits")
        << kInt8 << QByteArray("5000000000") << QVariant(qlonglong(5000000000));
    QTest::newRow("double") << kFloat8 << QByteArray("10.25") << QVariant(10.25);
    // numeric is kept as text, so "12.50" keeps its trailing zero, which a double would drop.
    QTest::newRow("numeric stays text")
        << kNumeric << QByteArray("12.50") << QVariant(QStringLiteral("12.50"));
    QTest::newRow("text with quotes") << kText << kQuoted.toUtf8() << QVariant(kQuoted);
    QTest::newRow("date") << kDate << QByteArray("1996-05-03") << QVariant(QDate(1996, 5, 3));
    QTest::newRow("timestamp") << kTimestamp << QByteArray("1996-05-03 10:11:12")
                               << QVariant(QDateTime(QDate(1996, 5, 3), QTime(10, 11, 12)));
    // The +02 offset becomes an offset from UTC of 7200 seconds, 2 × 3600.
    QTest::newRow("timestamp with zone")
        << kTimestampTz << QByteArray("1996-05-03 00:00:00+02")
        << QVariant(QDateTime(QDate(1996, 5, 3), QTime(0, 0), Qt::OffsetFromUTC, 7200));
    // Zones of old, with seconds in their offset, are beyond Qt's reading: the date is what
    // the bridge reads of a timestamp.
    QTest::newRow("timestamp with an offset in seconds keeps its date")
        << kTimestampTz << QByteArray("1881-01-01 00:00:00+00:17:30")
        << QVariant(QDate(1881, 1, 1));
}

void TestSqlValues::resultValue()
{
    QFETCH(unsigned, typeOid);
    QFETCH(QByteArray, text);
    QFETCH(QVariant, value);
    const QVariant got = ::resultValue(text, typeOid);
    // The types are compared first, so a value read as the wrong type fails even where QVariant
    // equality would match it.
    QCOMPARE(got.metaType(), value.metaType());
    QCOMPARE(got, value);
}

void TestSqlValues::throughTheServer_data()
{
    // type goes into the statement text as the CAST target; only the value is bound, as $1.
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QVariant>("sent");
    QTest::addColumn<QVariant>("received");

    // An invalid QVariant is sent as NULL and must come back invalid.
    QTest::newRow("NULL") << QByteArray("integer") << QVariant() << QVariant();
    QTest::newRow("int") << QByteArray("integer") << QVariant(-42) << QVariant(-42);
    QTest::newRow("bigint beyond 32 bits")
        << QByteArray("bigint") << QVariant(qint64(5000000000)) << QVariant(qlonglong(5000000000));
    QTest::newRow("numeric text") << QByteArray("numeric") << QVariant(QStringLiteral("12.50"))
                                  << QVariant(QStringLiteral("12.50"));
    QTest::newRow("bool") << QByteArray("boolean") << QVariant(true) << QVariant(true);
    QTest::newRow("text with quotes")
        << QByteArray("text") << QVariant(kQuoted) << QVariant(kQuoted);
    // A leap day must survive the round trip.
    QTest::newRow("date") << QByteArray("date") << QVariant(QDate(2024, 2, 29))
                          << QVariant(QDate(2024, 2, 29));
}

void TestSqlValues::throughTheServer()
{
    QFETCH(QByteArray, type);
    QFETCH(QVariant, sent);
    QFETCH(QVariant, received);
    const MeetDbEnv env = MeetDbEnv::load();
    // Skipped where no meet database is set up.
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    MeetDatabase db(env.settings());
    const SqlResult result = db.run("SELECT CAST($1 AS " + type + ")", {sent});
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.rows.size(), 1);
    const QVariant got = result.value(0);
    // As in resultValue, the type must match too, so a CAST to integer must come back as an int,
    // not as text.
    QCOMPARE(got.metaType(), received.metaType());
    QCOMPARE(got, received);
}

QTEST_GUILESS_MAIN(TestSqlValues)
#include "tst_sqlvalues.moc"
