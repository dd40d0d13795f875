// The results table's pure parts: lines and fields, race times, timing codes, wind, bibs, lanes.

#include "results/resultstable.h"

#include <QTest>

// Data-driven QtTest cases: each _data slot fills a table of named rows, and QtTest runs the
// matching slot once per row, which reads the columns with QFETCH and checks one call of the
// results code against them.
class TestResultsTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void raceTime_data();
    void raceTime();
    void code_data();
    void code();
    void seconds_data();
    void seconds();
    void wind_data();
    void wind();
    void bib_data();
    void bib();
    void lane_data();
    void lane();
    void table_data();
    void table();
};

void TestResultsTable::raceTime_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<double>("seconds");

    QTest::newRow("seconds and hundredths") << "10.23" << 10.23;
    // Minutes and seconds add up: "1:05.4" is 1 × 60 + 5.4 = 65.4.
    QTest::newRow("minutes") << "1:05.4" << 65.4;
    // Three clock fields read as hours, minutes and seconds: 1 × 3600 + 2 × 60 + 3.45 = 3723.45.
    QTest::newRow("hours") << "1:02:03.45" << 3723.45;
    QTest::newRow("whole seconds") << "58" << 58.0;
    QTest::newRow("fraction with a leading zero") << "12.045" << 12.045;
    QTest::newRow("fraction of one digit") << "0.5" << 0.5;
    QTest::newRow("no seconds before the point") << ".5" << 0.5;
    QTest::newRow("empty fraction") << "12." << 12.0;
    QTest::newRow("DNF") << "DNF" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    // A clock field that is not a number counts as 0 instead of spoiling the whole time: "x:05.4"
    // gives 0 × 60 + 5.4 = 5.4.
    QTest::newRow("a clock field that is not a number") << "x:05.4" << 5.4;
    QTest::newRow("empty clock fields") << "::7" << 7.0;
    QTest::newRow("blanks around a field") << " 1: 05.4" << 65.4;
    // Only the digits before the first point and after the last one are read, so "1.2.5" gives 1 +
    // 0.5 = 1.5.
    QTest::newRow("parts between the first and the last point are ignored") << "1.2.5" << 1.5;
    // The minus makes the whole-seconds field unreadable, so it counts as 0 and only the fraction
    // .5 is left.
    QTest::newRow("a sign is not a number") << "-10.5" << 0.5;
    // The 400-digit fraction is dropped and the whole seconds are kept, so the result is 1.0.
    QTest::newRow("a fraction too long for a double")
        << QStringLiteral("1.") + QString(400, u'9') << 1.0;
    // The unreadable hour field counts as 0, leaving 0 + 0 + 0.5.
    QTest::newRow("an hour field too long for a double")
        << QString(400, u'9') + QStringLiteral(":00.5") << 0.5;
    // Found by fuzzing: the blanks counted as decimal places, so "10.5 " was 10.05.
    QTest::newRow("a blank after the fraction is no decimal place") << "10.5 " << 10.5;
    QTest::newRow("a blank before the fraction is no decimal place") << "1:05. 4" << 65.4;
}

void TestResultsTable::raceTime()
{
    QFETCH(QString, time);
    QFETCH(double, seconds);
    // QCOMPARE compares doubles fuzzily, so the sum the parser builds need not match the literal
    // bit for bit.
    QCOMPARE(raceTimeToSeconds(time), seconds);
}

void TestResultsTable::code_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("code");

    // Only a time with a single point and exactly one character after it is coded PHM; every other
    // shape in these rows comes out PHF.
    QTest::newRow("tenths") << "10.5"
                            << "PHM";
    QTest::newRow("minutes and tenths") << "1:05.4"
                                        << "PHM";
    QTest::newRow("hundredths") << "10.50"
                                << "PHF";
    QTest::newRow("whole seconds") << "10"
                                   << "PHF";
    QTest::newRow("DNF") << "DNF"
                         << "PHF";
    // One digit after the last point is not enough here: with two points the time is coded PHF.
    QTest::newRow("two points") << "1.2.5"
                                << "PHF";
    QTest::newRow("point at the end") << "10."
                                      << "PHF";
    // The check counts characters, not digits, so a letter after the point still gives PHM.
    QTest::newRow("one character of any kind after the point") << "10.x"
                                                               << "PHM";
}

void TestResultsTable::code()
{
    QFETCH(QString, time);
    QFETCH(QString, code);
    QCOMPARE(timingCode(time), code);
}

void TestResultsTable::seconds_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("stays as it is") << 10.5 << "10.5";
    // The text keeps six significant digits: 1234.567 has seven, so it is rounded to 1234.57.
    QTest::newRow("six significant digits") << 1234.567 << "1234.57";
    QTest::newRow("no trailing zeros") << 10.0 << "10";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("hours") << 3723.45 << "3723.45";
    QTest::newRow("rounded at the sixth digit") << 3600.125 << "3600.13";
    // With more than six digits before the point the exponent form is used: 12345678 becomes
    // 1.23457e+07.
    QTest::newRow("exponent for very large values") << 12345678.0 << "1.23457e+07";
}

void TestResultsTable::seconds()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(secondsText(seconds), text);
}

void TestResultsTable::wind_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("number");

    // The kinds are kept as int because the data column holds ints; the slot converts the
    // reading's kind the same way.
    const int none = WindReading::NotMeasured;
    const int number = WindReading::Number;
    const int bad = WindReading::NotANumber;
    // windText removes the unit wherever it stands, in any case, and readWind then judges only
    // what is left.
    QTest::newRow("m/s removed") << "+1.2m/s"
                                 << "+1.2" << number << "+1.2";
    QTest::newRow("M/S removed") << "-0.4M/S"
                                 << "-0.4" << number << "-0.4";
    QTest::newRow("mixed case removed everywhere") << "m/S1.5M/s"
                                                   << "1.5" << number << "1.5";
    // The text keeps its blanks and sign, while the number is given without the blanks.
    QTest::newRow("blanks and sign stay in the text") << " +0.3 m/s"
                                                      << " +0.3 " << number << "+0.3";
    QTest::newRow("no unit") << "2.0"
                             << "2.0" << number << "2.0";
    QTest::newRow("no leading digit") << ".5"
                                      << ".5" << number << ".5";
    // Empty, unit-only and blank fields are NotMeasured rather than NotANumber, so a missing
    // reading is not reported as a bad one.
    QTest::newRow("empty") << ""
                           << "" << none << "";
    QTest::newRow("only the unit") << "m/s"
                                   << "" << none << "";
    QTest::newRow("blank") << "  "
                           << "  " << none << "";
    QTest::newRow("letters") << "n/a"
                             << "n/a" << bad << "";
    QTest::newRow("sign only") << "+m/s"
                               << "+" << bad << "";
    QTest::newRow("a semicolon for the point") << "1;2"
                                               << "1;2" << bad << "";
    QTest::newRow("exponent") << "1e3"
                              << "1e3" << bad << "";
    QTest::newRow("not a number") << "NaN"
                                  << "NaN" << bad << "";
    // At most three digits are accepted on each side of the point: -999.999 passes, while 1000.5
    // and 0.1234 below are rejected.
    QTest::newRow("the most digits a gauge gives") << "-999.999"
                                                   << "-999.999" << number << "-999.999";
    QTest::newRow("four digits before the point") << "1000.5"
                                                  << "1000.5" << bad << "";
    QTest::newRow("four digits after the point") << "0.1234"
                                                 << "0.1234" << bad << "";
    QTest::newRow("hundreds of digits") << QStringLiteral("0") + QString(342, u'5')
                                        << QStringLiteral("0") + QString(342, u'5') << bad << "";
    QTest::newRow("SQL") << "0); DROP TABLE x; --"
                         << "0); DROP TABLE x; --" << bad << "";
}

void TestResultsTable::wind()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, number);

    QCOMPARE(windText(field), text);
    // readWind is given windText's output, not the raw field, so the two are tested chained
    // together.
    const WindReading reading = readWind(text);
    QCOMPARE(int(reading.kind), kind);
    QCOMPARE(reading.number, number);
}

void TestResultsTable::bib_data()
{
    QTest::addColumn<QString>("bib");
    QTest::addColumn<qint64>("number"); // -1: matches nobody

    QTest::newRow("digits") << "42" << qint64(42);
    QTest::newRow("leading zeros") << "042" << qint64(42);
    QTest::newRow("blanks around") << " 42 " << qint64(42);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("letters") << "A12" << qint64(-1);
    QTest::newRow("sign") << "-4" << qint64(-1);
    QTest::newRow("quote and comment") << "1' OR '1'='1' --" << qint64(-1);
    // Thirty nines do not fit in a qint64, so the parse fails instead of wrapping around.
    QTest::newRow("too large") << QString(30, u'9') << qint64(-1);
}

void TestResultsTable::bib()
{
    QFETCH(QString, bib);
    QFETCH(qint64, number);
    const std::optional<qint64> parsed = bibNumber(bib);
    // value_or(-1) turns "no number" into the -1 that the data column uses for it.
    QCOMPARE(parsed.value_or(-1), number);
}

void TestResultsTable::lane_data()
{
    QTest::addColumn<QString>("lane");
    QTest::addColumn<quint32>("number");

    QTest::newRow("number") << "4" << 4u;
    QTest::newRow("empty") << "" << 0u;
    QTest::newRow("letters") << "x" << 0u;
    // A negative lane gives 0 rather than a wrapped unsigned value.
    QTest::newRow("negative") << "-3" << 0u;
}

void TestResultsTable::lane()
{
    QFETCH(QString, lane);
    QFETCH(quint32, number);
    QCOMPARE(laneNumber(lane), number);
}

void TestResultsTable::table_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("fromFinishLynx");
    // "problem" or "event,round,heat|wind|bib/lane/time;...|short line numbers"
    QTest::addColumn<QString>("expected");

    // For FinishLynx the header's fields 1 to 3 give event, round and heat and field 5 the wind; a
    // result line gives bib from field 2, lane from field 3 and time from field 7, so
    // "1,020,4,A,B,C,10.23" becomes 020/4/10.23, the bib keeping its leading zero.
    QTest::newRow("RFL fields") << "3,1,2,x,+1.2m/s,y,z\r1,020,4,A,B,C,10.23\r" << true
                                << "3,1,2|+1.2|020/4/10.23|";
    // For the other layout the wind is field 6 and a result line gives bib from field 3 and time
    // from field 8; there is no lane, so it shows as 0.
    QTest::newRow("REM fields") << "3,1,2,x,y,-0.4M/S,z\r1,a,020,A,B,C,D,10.5" << false
                                << "3,1,2|-0.4|020/0/10.5|";
    // Lines are split at carriage returns only, and empty ones are dropped; the line feed stays
    // inside the last field, so the time is "\n9.9".
    QTest::newRow("empty lines dropped, line feeds kept")
        << "\r\r3,1,2,,,,\r\r1,7,1,,,,\n9.9\r\r" << true << "3,1,2||7/1/\n9.9|";
    // A FinishLynx result line needs seven fields: the six-field line is left out and its number,
    // 1, is listed as a short line.
    QTest::newRow("RFL line with 6 fields passed over")
        << "1,1,1,,,,\r1,20,1,,,\r2,21,2,,,,11.0" << true << "1,1,1||21/2/11.0|1";
    // In the other layout a result line needs eight fields, so seven are too few.
    QTest::newRow("REM line with 7 fields passed over")
        << "1,1,1,,,,\r1,,20,,,,\r2,,21,,,,,11.0" << false << "1,1,1||21/0/11.0|1";
    // Unreadable header numbers count as 0, a negative one included.
    QTest::newRow("numbers that are not numbers are 0")
        << "x,,-1,,,,\r1,2,3,,,,4" << true << "0,0,0||2/3/4|";
    // A header alone, or followed only by empty lines, makes no usable table.
    QTest::newRow("header only") << "1,1,1,,,," << true << "problem";
    QTest::newRow("header and empty lines") << "1,1,1,,,,\r\r\r" << true << "problem";
    // A header that is too short spoils the whole table, even though the result line is complete.
    QTest::newRow("RFL header with 6 fields") << "1,1,1,,,\r1,2,3,,,,4" << true << "problem";
    QTest::newRow("empty body") << "" << false << "problem";
}

void TestResultsTable::table()
{
    QFETCH(QString, body);
    QFETCH(bool, fromFinishLynx);
    QFETCH(QString, expected);

    const ResultsTable table = readResultsTable(body, fromFinishLynx);
    // For an unusable table only the "problem" verdict is checked; its fields are not compared.
    if (!table.isUsable()) {
        QCOMPARE(QStringLiteral("problem"), expected);
        return;
    }
    QStringList lines;
    for (const ResultLine &line : table.lines)
        lines << QStringLiteral("%1/%2/%3").arg(line.bib).arg(line.lane).arg(line.time);
    QStringList shortLines;
    for (const int number : table.shortLines)
        shortLines << QString::number(number);
    // The last three strings go through one multi-argument arg(), so text inside them, such as a %
    // sign, is not read as a further placeholder.
    const QString actual =
        QStringLiteral("%1,%2,%3|%4|%5|%6")
            .arg(table.heat.eventNumber)
            .arg(table.heat.roundNumber)
            .arg(table.heat.heatNumber)
            .arg(table.wind, lines.join(QLatin1Char(';')), shortLines.join(QLatin1Char(',')));
    QCOMPARE(actual, expected);
}

QTEST_GUILESS_MAIN(TestResultsTable)
#include "tst_resultstable.moc"
