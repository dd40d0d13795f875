// Who wears a number (IDM, IRQ) against the demo meet on a real PostgreSQL server: bib and
// licence number compared as numbers, the gender restriction, the ambiguity check, and bibs or
// licence numbers that are not numbers.

#include "answers/meetanswers.h"
#include "database/databasesettings.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "support/meetdbenv.h"

#include <QTest>

namespace {

constexpr int kChampionships = 2;
// Its bibs include an empty one and its licence numbers "B-4711": neither may spoil a lookup.
constexpr int kClubMeet = 1;

} // namespace

class TestAthleteAnswer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void answer_data();
    void answer();
    void severalMatchesForCompetitorId();

private:
    std::unique_ptr<MeetDatabase> db;
};

void TestAthleteAnswer::initTestCase()
{
    const MeetDbEnv env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    db = env.openDatabase();
    QVERIFY(db);
}

void TestAthleteAnswer::answer_data()
{
    QTest::addColumn<int>("competition");
    QTest::addColumn<bool>("forAthleteInfo"); // IRQ; else IDM
    QTest::addColumn<quint32>("number");
    QTest::addColumn<QString>("gender");
    QTest::addColumn<QString>("expected");

    const QString notFound = QStringLiteral("0,,,,,\r");
    const int c2 = kChampionships;
    // Number 42: bib "042" of Sanne Bakker, licence "000042" of Maarten Peeters.
    QTest::newRow("IDM M: licence 000042") << c2 << false << 42u << "M"
                                           << "073,M,Peeters,Maarten,1995,Kempen Atletiek\r";
    QTest::newRow("IDM F: bib 042, stored W") << c2 << false << 42u << "F"
                                              << "042,F,Bakker,Sanne,2000,Rheinufer LG\r";
    QTest::newRow("IRQ M") << c2 << true << 42u << "M"
                           << "073,Peeters,Maarten,Kempen Atletiek (1995)\r";
    QTest::newRow("IRQ F") << c2 << true << 42u << "F"
                           << "042,Bakker,Sanne,Rheinufer LG (2000)\r";
    QTest::newRow("IRQ X: two matches") << c2 << true << 42u << "X"
                                        << "AMB";
    // Chloé Dubois, bib "020": a woman. IRQ upper-cases its letter before it gets here, IDM
    // does not.
    QTest::newRow("IDM lower-case m: no restriction")
        << c2 << false << 20u << "m"
        << QStringLiteral("020,F,Dubois,Chlo\u00E9,1999,Athl\u00E9 "
                          "Club Li\u00E8ge-Ouest\r");
    QTest::newRow("IDM M for a woman") << c2 << false << 20u << "M" << notFound;
    QTest::newRow("licence number with a leading zero")
        << c2 << false << 85518u << "X"
        << QStringLiteral("069,M,Strau\u00DF,Jonas,1997,Rheinufer LG\r");
    QTest::newRow("found by licence, no bib")
        << c2 << false << 990069u << "X"
        << QStringLiteral(",M,Hoffmann,Tim,2002,TV D\u00FCsseltal\r");
    QTest::newRow("day licence, no birth date") << c2 << true << 71u << "M"
                                                << "071,Romano,Luca,Individual entry (0)\r";
    QTest::newRow("unknown number") << c2 << false << 999999u << "" << notFound;
    QTest::newRow("number 0") << c2 << false << 0u << "M" << notFound;
    QTest::newRow("no competition chosen") << 0 << true << 42u << "F" << notFound;
    QTest::newRow("a number of another competition")
        << kClubMeet << false << 42u << "F" << notFound;
    // The club meet: an empty bib and a licence number "B-4711" beside plain numbers.
    QTest::newRow("club meet: a plain bib beside an empty one")
        << kClubMeet << false << 5u << "M"
        << "5,M,Girard,Hugo,2015,Kempen Atletiek\r";
    QTest::newRow("club meet: IRQ beside an empty bib") << kClubMeet << true << 5u << "X"
                                                        << "5,Girard,Hugo,Kempen Atletiek (2015)\r";
    QTest::newRow("a licence number that is not a number never matches")
        << kClubMeet << false << 4711u << "" << notFound;
    QTest::newRow("stored lower-case m is reported as F") << kClubMeet << false << 47u << "X"
                                                          << "47,F,Maes,Wout,2013,AC Maasvallei\r";
    QTest::newRow("stored lower-case m is not among the men")
        << kClubMeet << false << 47u << "M" << notFound;
}

void TestAthleteAnswer::answer()
{
    QFETCH(int, competition);
    QFETCH(bool, forAthleteInfo);
    QFETCH(quint32, number);
    QFETCH(QString, gender);
    QFETCH(QString, expected);

    MeetChoice context;
    context.competition = competition;
    MeetAnswers answers(context, *db);
    const quint64 before = db->statementCount();
    const QString answer =
        answers.athleteAnswer(number, gender,
                              forAthleteInfo ? AthleteAnswerLayout::ForAthleteInfo
                                             : AthleteAnswerLayout::ForCompetitorId);
    QCOMPARE(answer, expected);
    QCOMPARE(db->statementCount() - before, competition == 0 || number == 0 ? 0u : 1u);
}

void TestAthleteAnswer::severalMatchesForCompetitorId()
{
    // IDM takes whichever of the two the server returns first; IRQ reports the ambiguity.
    MeetChoice context;
    context.competition = kChampionships;
    MeetAnswers answers(context, *db);
    const QString answer =
        answers.athleteAnswer(42, QStringLiteral("X"), AthleteAnswerLayout::ForCompetitorId);
    const QStringList either{QStringLiteral("042,F,Bakker,Sanne,2000,Rheinufer LG\r"),
                             QStringLiteral("073,M,Peeters,Maarten,1995,Kempen Atletiek\r")};
    QVERIFY2(either.contains(answer), qPrintable(answer));
}

QTEST_GUILESS_MAIN(TestAthleteAnswer)
#include "tst_athleteanswer.moc"
