// The start list's header and competitor lines in both layouts, from a table.

#include "answers/athleteformat.h"
#include "answers/scheduleformat.h"
#include "answers/startlistformat.h"

#include <QTest>

// Every test builds one formatted line and compares the whole text, so a moved comma, a missing
// blank or a wrong line end fails.
class TestStartListFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void header_data();
    void header();
    void line_data();
    void line();
    void quotedFields_data();
    void quotedFields();
};

// Each row sets the layout, the extra number and the round. The event, round and heat 3,1,2 and
// the event name "100m" are fixed in header().
void TestStartListFormat::header_data()
{
    QTest::addColumn<bool>("forSchedule");
    QTest::addColumn<quint32>("extra");
    QTest::addColumn<QString>("roundName");
    QTest::addColumn<QString>("expected");

    // In the start list layout the event name is left out of the title, so the title starts with a
    // blank. The extra number is written as the fourth field.
    QTest::newRow("start list, named round") << false << 0u << "Final"
                                             << "3,1,2,0, Final heat 2\r";
    QTest::newRow("start list, extra number echoed") << false << 7u << "Final"
                                                     << "3,1,2,7, Final heat 2\r";
    QTest::newRow("start list, round *") << false << 0u << "*"
                                         << "3,1,2,0, heat 2\r";
    QTest::newRow("start list, unnamed round") << false << 0u << ""
                                               << "3,1,2,0, heat 2\r";
    // In the schedule request layout there is no extra field, so the 9 given here does not appear.
    // The event name opens the title.
    QTest::newRow("schedule, named round") << true << 9u << "Final"
                                           << "3,1,2,100m Final heat 2\r";
    QTest::newRow("schedule, round *") << true << 0u << "*"
                                       << "3,1,2,100m heat 2\r";
    // Text that looks like QString::arg placeholders is written literally, so the names are not
    // run through arg() after being placed.
    QTest::newRow("names are not placeholders") << true << 0u << "%1 %3"
                                                << "3,1,2,100m %1 %3 heat 2\r";
}

// Both header lines end in a lone CR, unlike scheduleLine's CR LF.
void TestStartListFormat::header()
{
    QFETCH(bool, forSchedule);
    QFETCH(quint32, extra);
    QFETCH(QString, roundName);
    QFETCH(QString, expected);
    const auto layout =
        forSchedule ? StartListLayout::ForScheduleRequest : StartListLayout::ForStartList;
    QCOMPARE(startListHeader(layout, 3, 1, 2, extra, QStringLiteral("100m"), roundName), expected);
}

// Lane 4, the names, participation id 5521 and the birth date are fixed in line() or here. Only
// the layout, bib, birth date and team vary.
void TestStartListFormat::line_data()
{
    QTest::addColumn<bool>("forSchedule");
    QTest::addColumn<QString>("bib");
    QTest::addColumn<QDate>("birthDate");
    QTest::addColumn<QString>("team");
    QTest::addColumn<QString>("expected");

    const QDate born(1990, 5, 17);
    // The start list layout writes lane, bib, "LAST FIRST" as one field, the birth year and the
    // team.
    QTest::newRow("start list") << false << "117" << born << "TEAM"
                                << "4,117,LAST FIRST,1990,TEAM\r";
    // The schedule layout starts with an empty field and then writes bib, lane, last name and
    // first name as separate fields. The team and birth year share one field, and the
    // participation id comes last.
    QTest::newRow("schedule") << true << "117" << born << "TEAM"
                              << ",117,4,LAST,FIRST,TEAM (1990),5521\r";
    QTest::newRow("empty bib") << false << "" << born << "TEAM"
                               << "4,,LAST FIRST,1990,TEAM\r";
    QTest::newRow("comma in the team: quoted") << false << "117" << born << "LG Eifel, Seniors"
                                               << "4,117,LAST FIRST,1990,\"LG Eifel, Seniors\"\r";
    // An invalid QDate gives the year 0 rather than dropping the bracket.
    QTest::newRow("no birth date") << true << "117" << QDate() << "TEAM"
                                   << ",117,4,LAST,FIRST,TEAM (0),5521\r";
}

void TestStartListFormat::line()
{
    QFETCH(bool, forSchedule);
    QFETCH(QString, bib);
    QFETCH(QDate, birthDate);
    QFETCH(QString, team);
    QFETCH(QString, expected);

    StartListEntry entry;
    entry.lane = 4;
    entry.bib = bib;
    entry.firstName = QStringLiteral("FIRST");
    entry.lastName = QStringLiteral("LAST");
    entry.birthDate = birthDate;
    entry.team = team;
    entry.participationId = 5521;
    const auto layout =
        forSchedule ? StartListLayout::ForScheduleRequest : StartListLayout::ForStartList;
    QCOMPARE(startListLine(layout, entry), expected);
}

// A text field that holds a comma or a double quote is written in double quotes (a quote inside
// doubled), as the timing software's comma-separated files do, so that every later field stays in
// its place; every other field is unchanged, byte for byte.
void TestStartListFormat::quotedFields_data()
{
    // The answer column picks the formatter that quotedFields() calls, and the field column names
    // which one text field receives the row's text.
    QTest::addColumn<QString>("answer"); // SLM, SRQ, SLM header, SRQ header, IDM, IRQ, SCM
    QTest::addColumn<QString>("field");  // which name gets the text
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("SLM, comma in the team") << "SLM"
                                            << "team"
                                            << "LG Eifel-Ahr, Seniors"
                                            << "4,117,LAST FIRST,1990,\"LG Eifel-Ahr, Seniors\"\r";
    // The whole combined name field is quoted, not only the last name, and the quote inside it is
    // doubled.
    QTest::newRow("SLM, quote in the last name") << "SLM"
                                                 << "last"
                                                 << "O\"Brien"
                                                 << "4,117,\"O\"\"Brien FIRST\",1990,TEAM\r";
    QTest::newRow("SLM, comma in the bib") << "SLM"
                                           << "bib"
                                           << "1,7"
                                           << "4,\"1,7\",LAST FIRST,1990,TEAM\r";
    QTest::newRow("SLM, no comma: unchanged") << "SLM"
                                              << "team"
                                              << "LG Eifel-Ahr Seniors"
                                              << "4,117,LAST FIRST,1990,LG Eifel-Ahr Seniors\r";
    // The quotes wrap the whole "team (year)" field, because that is the field that holds the
    // comma.
    QTest::newRow("SRQ, comma in the team: the participation id stays last")
        << "SRQ"
        << "team"
        << "LG Eifel-Ahr, Seniors"
        << ",117,4,LAST,FIRST,\"LG Eifel-Ahr, Seniors (1990)\",5521\r";
    QTest::newRow("SRQ, comma in the first name") << "SRQ"
                                                  << "first"
                                                  << "Tom, Jr."
                                                  << ",117,4,LAST,\"Tom, Jr.\",TEAM (1990),5521\r";
    // A lone quote becomes a quoted field holding one doubled quote, which gives four quote
    // characters.
    QTest::newRow("SRQ, a quote alone") << "SRQ"
                                        << "last"
                                        << "\""
                                        << ",117,4,\"\"\"\",FIRST,TEAM (1990),5521\r";
    // The start list header's title starts with a blank, and that blank sits inside the quotes.
    QTest::newRow("SLM header, comma in the round") << "SLM header"
                                                    << "round"
                                                    << "Final, A"
                                                    << "3,1,2,0,\" Final, A heat 2\"\r";
    QTest::newRow("SRQ header, comma in the event") << "SRQ header"
                                                    << "event"
                                                    << "200m Women, U18"
                                                    << "3,1,2,\"200m Women, U18 Final heat 2\"\r";
    // In the IDM layout the fields are bib, gender, last name, first name, birth year and team.
    QTest::newRow("IDM, quote in the last name") << "IDM"
                                                 << "last"
                                                 << "O\"Brien"
                                                 << "073,M,\"O\"\"Brien\",FIRST,1990,TEAM\r";
    QTest::newRow("IDM, comma in the team") << "IDM"
                                            << "team"
                                            << "TEAM, Seniors"
                                            << "073,M,LAST,FIRST,1990,\"TEAM, Seniors\"\r";
    // In the IRQ layout the fields are bib, last name, first name and team with the birth year in
    // brackets.
    QTest::newRow("IRQ, comma in the first name") << "IRQ"
                                                  << "first"
                                                  << "Tom, Jr."
                                                  << "073,LAST,\"Tom, Jr.\",TEAM (1990)\r";
    // SCM goes through scheduleLine, so the line ends in CR LF.
    QTest::newRow("SCM, comma in the event") << "SCM"
                                             << "event"
                                             << "200m Women, U18"
                                             << "5,1,3,0,\"200m Women, U18 Final heat 3\"\r\n";
    QTest::newRow("SCM, quotes in the event") << "SCM"
                                              << "event"
                                              << "100m \"Elite\""
                                              << "5,1,3,0,\"100m \"\"Elite\"\" Final heat 3\"\r\n";
}

// The checks run in this order for a reason. "SLM header" is not equal to "SLM", so it falls
// through to the endsWith test, where its "SLM" prefix picks the start list layout. Any answer not
// matched earlier, here SCM, builds a schedule row.
void TestStartListFormat::quotedFields()
{
    QFETCH(QString, answer);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    // Returns the row's text for the field it names and the fixed value for every other field. So
    // each row changes one field, and the rest match the values that line() uses.
    const auto name = [&](const char *which, const char *otherwise) {
        return field == QLatin1String(which) ? text : QString::fromLatin1(otherwise);
    };
    const QDate born(1990, 5, 17);
    QString actual;
    if (answer == QLatin1String("SLM") || answer == QLatin1String("SRQ")) {
        StartListEntry entry;
        entry.lane = 4;
        entry.bib = name("bib", "117");
        entry.lastName = name("last", "LAST");
        entry.firstName = name("first", "FIRST");
        entry.birthDate = born;
        entry.team = name("team", "TEAM");
        entry.participationId = 5521;
        actual = startListLine(answer == QLatin1String("SLM") ? StartListLayout::ForStartList
                                                              : StartListLayout::ForScheduleRequest,
                               entry);
    } else if (answer.endsWith(QLatin1String("header"))) {
        // The header values 3,1,2 and extra 0 are fixed, so only the event or round name varies.
        actual = startListHeader(answer.startsWith(QLatin1String("SLM"))
                                     ? StartListLayout::ForStartList
                                     : StartListLayout::ForScheduleRequest,
                                 3, 1, 2, 0, name("event", "100m"), name("round", "Final"));
    } else if (answer == QLatin1String("IDM") || answer == QLatin1String("IRQ")) {
        // The bib and gender are fixed, so only a name or the team varies.
        AthleteEntry entry;
        entry.bib = QStringLiteral("073");
        entry.gender = QStringLiteral("M");
        entry.lastName = name("last", "LAST");
        entry.firstName = name("first", "FIRST");
        entry.birthDate = born;
        entry.team = name("team", "TEAM");
        actual = athleteLine(answer == QLatin1String("IDM") ? AthleteAnswerLayout::ForCompetitorId
                                                            : AthleteAnswerLayout::ForAthleteInfo,
                             entry);
    } else {
        // No quantity or combined type is set, so the fourth field in the SCM rows is 0.
        ScheduleRow row;
        row.numbers = {5, 1, 3};
        row.eventName = name("event", "100m");
        row.roundName = QStringLiteral("Final");
        actual = scheduleLine(row);
    }
    QCOMPARE(actual, expected);
}

// QTEST_GUILESS_MAIN gives a main() without a GUI, and the .moc include carries the meta-object
// code for this file's Q_OBJECT class.
QTEST_GUILESS_MAIN(TestStartListFormat)
#include "tst_startlistformat.moc"
