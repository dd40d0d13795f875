// The start list's header and competitor lines in both layouts, from a table.

#include "answers/startlistformat.h"

#include <QTest>

class TestStartListFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void header_data();
    void header();
    void line_data();
    void line();
};

void TestStartListFormat::header_data()
{
    QTest::addColumn<bool>("forSchedule");
    QTest::addColumn<quint32>("extra");
    QTest::addColumn<QString>("roundName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("start list, named round") << false << 0u << "Final"
                                             << "3,1,2,0, Final heat 2\r";
    QTest::newRow("start list, extra number echoed") << false << 7u << "Final"
                                                     << "3,1,2,7, Final heat 2\r";
    QTest::newRow("start list, round *") << false << 0u << "*"
                                         << "3,1,2,0, heat 2\r";
    QTest::newRow("start list, unnamed round") << false << 0u << ""
                                               << "3,1,2,0, heat 2\r";
    QTest::newRow("schedule, named round") << true << 9u << "Final"
                                           << "3,1,2,100m Final heat 2\r";
    QTest::newRow("schedule, round *") << true << 0u << "*"
                                       << "3,1,2,100m heat 2\r";
    QTest::newRow("names are not placeholders") << true << 0u << "%1 %3"
                                                << "3,1,2,100m %1 %3 heat 2\r";
}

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

void TestStartListFormat::line_data()
{
    QTest::addColumn<bool>("forSchedule");
    QTest::addColumn<QString>("bib");
    QTest::addColumn<QDate>("birthDate");
    QTest::addColumn<QString>("team");
    QTest::addColumn<QString>("expected");

    const QDate born(1990, 5, 17);
    QTest::newRow("start list") << false << "117" << born << "TEAM"
                                << "4,117,LAST FIRST,1990,TEAM\r";
    QTest::newRow("schedule") << true << "117" << born << "TEAM"
                              << ",117,4,LAST,FIRST,TEAM (1990),5521\r";
    QTest::newRow("empty bib") << false << "" << born << "TEAM"
                               << "4,,LAST FIRST,1990,TEAM\r";
    QTest::newRow("comma in the team") << false << "117" << born << "LG Eifel, Seniors"
                                       << "4,117,LAST FIRST,1990,LG Eifel, Seniors\r";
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

QTEST_GUILESS_MAIN(TestStartListFormat)
#include "tst_startlistformat.moc"
