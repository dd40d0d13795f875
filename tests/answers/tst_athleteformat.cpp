// The competitor (IDM) and athlete information (IRQ) lines and the gender restriction, from
// tables; no database.

#include "answers/athleteformat.h"

#include <QTest>

// Table-driven checks of the gender restriction and of the two line layouts, each row naming its
// input and the exact text expected.
class TestAthleteFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void restriction_data();
    void restriction();
    void line_data();
    void line();
};

void TestAthleteFormat::restriction_data()
{
    QTest::addColumn<QString>("gender");
    QTest::addColumn<QString>("stored"); // the gender the statement filters on

    // Only a leading upper-case M or F restricts the search, F becoming the stored W; every other
    // text, lower case included, restricts nothing.
    QTest::newRow("M") << "M"
                       << "M";
    QTest::newRow("F is stored as W") << "F"
                                      << "W";
    // Only the first letter counts: "Men" restricts to M.
    QTest::newRow("a longer text beginning with M") << "Men"
                                                    << "M";
    QTest::newRow("lower-case m: no restriction") << "m"
                                                  << "";
    QTest::newRow("W: no restriction") << "W"
                                       << "";
    QTest::newRow("X: no restriction") << "X"
                                       << "";
    QTest::newRow("nothing") << ""
                             << "";
    // The rest of the text after the first letter is dropped, so only the single letter W can
    // reach the statement.
    QTest::newRow("quotes in the request never reach the statement") << "F' OR 1=1 --"
                                                                     << "W";
}

void TestAthleteFormat::restriction()
{
    QFETCH(QString, gender);
    QFETCH(QString, stored);
    // The request text is first turned into a restriction, then into the letter the statement
    // compares with.
    const QString letter = genderLetter(genderRestriction(gender));
    QCOMPARE(letter, stored);
    // Anyone is the empty text, not no value: the statement compares it with ''.
    QVERIFY(!letter.isNull());
}

void TestAthleteFormat::line_data()
{
    QTest::addColumn<bool>("forAthleteInfo");
    QTest::addColumn<QString>("bib");
    QTest::addColumn<QString>("gender");
    QTest::addColumn<QDate>("birthDate");
    QTest::addColumn<QString>("expected");

    // One birth date for every row that has one; only its year appears in a line.
    const QDate born(1995, 6, 21);
    QTest::newRow("IDM, a man") << false << "073"
                                << "M" << born << "073,M,LAST,FIRST,1995,\"TEAM, Seniors\"\r";
    QTest::newRow("IDM, W is F") << false << "042"
                                 << "W" << born << "042,F,LAST,FIRST,1995,\"TEAM, Seniors\"\r";
    // Any stored gender other than M, lower-case m and empty included, is printed as F.
    QTest::newRow("IDM, a stored lower-case m is F")
        << false << "47"
        << "m" << born << "47,F,LAST,FIRST,1995,\"TEAM, Seniors\"\r";
    QTest::newRow("IDM, no gender stored is F")
        << false << "47"
        << "" << born << "47,F,LAST,FIRST,1995,\"TEAM, Seniors\"\r";
    // A missing bib leaves the first field empty, and a missing birth date prints the year 0.
    QTest::newRow("IDM, no bib, no birth date")
        << false << ""
        << "M" << QDate() << ",M,LAST,FIRST,0,\"TEAM, Seniors\"\r";
    // The IRQ layout drops the gender and puts the year in parentheses after the team, inside the
    // same quoted field.
    QTest::newRow("IRQ") << true << "073"
                         << "M" << born << "073,LAST,FIRST,\"TEAM, Seniors (1995)\"\r";
    QTest::newRow("IRQ, no birth date")
        << true << "071"
        << "W" << QDate() << "071,LAST,FIRST,\"TEAM, Seniors (0)\"\r";
}

void TestAthleteFormat::line()
{
    QFETCH(bool, forAthleteInfo);
    QFETCH(QString, bib);
    QFETCH(QString, gender);
    QFETCH(QDate, birthDate);
    QFETCH(QString, expected);

    AthleteEntry entry;
    entry.bib = bib;
    entry.gender = gender;
    // The names are fixed, so a difference in a line can come only from the row's own columns.
    entry.lastName = QStringLiteral("LAST");
    entry.firstName = QStringLiteral("FIRST");
    entry.birthDate = birthDate;
    // A team with a comma in it stays one field, in quotes.
    entry.team = QStringLiteral("TEAM, Seniors");
    const auto layout =
        forAthleteInfo ? AthleteAnswerLayout::ForAthleteInfo : AthleteAnswerLayout::ForCompetitorId;
    QCOMPARE(athleteLine(layout, entry), expected);
    // The not-found line does not depend on the row and is checked with each one.
    QCOMPARE(athleteNotFound(), QStringLiteral("0,,,,,\r"));
}

QTEST_GUILESS_MAIN(TestAthleteFormat)
#include "tst_athleteformat.moc"
