// The schedule's lines, the step through the schedule (walked in C++, the reference the server's
// walk is compared with in tst_scheduleanswers) and the decision what a schedule request asks
// for, from tables; no database.

#include "answers/scheduleformat.h"
#include "answers/schedulenavigation.h"
#include "database/heatlookup.h"
#include "referencenavigation.h"

#include <QTest>

// Registering both enums as metatypes lets them serve as QTest data columns and be read back with
// QFETCH. Without this, addColumn<ScheduleStep> and addColumn<ScheduleRequestTarget> would not
// compile.
Q_DECLARE_METATYPE(ScheduleStep)
Q_DECLARE_METATYPE(ScheduleRequestTarget)

namespace {

// Writes a heat as "event,round,heat". The data tables use this text for expected heats and for
// the rows that were asked, so a failed comparison prints readable numbers.
QString triple(const HeatNumbers &heat)
{
    return QStringLiteral("%1,%2,%3")
        .arg(heat.eventNumber)
        .arg(heat.roundNumber)
        .arg(heat.heatNumber);
}

// Does the reverse of triple by splitting at commas and converting each part with toUInt. A
// missing part comes back from value() as an empty string and a part that is not a number fails to
// convert, and both give 0. So the empty current heat in the First and Last rows becomes 0,0,0.
HeatNumbers heatOf(const QString &text)
{
    const QStringList n = text.split(QLatin1Char(','));
    return {n.value(0).toUInt(), n.value(1).toUInt(), n.value(2).toUInt()};
}

// A schedule in navigation order; the rows marked "x" are field disciplines of a combined event,
// and heat 5,1,1 is there twice.
const char *const kSchedule[] = {"1,1,1", "2,1,1 x", "3,1,1",  "4,1,1 x",
                                 "5,1,1", "5,1,1",   "6,1,1 x"};

} // namespace

// Qt Test runs each private slot as a test function. A slot whose name has an _data twin runs once
// for every row that twin adds.
class TestScheduleFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void line_data();
    void line();
    void step_data();
    void step();
    void requestTarget_data();
    void requestTarget();
    void fieldType_data();
    void fieldType();
};

// The heat numbers 5,1,3 and the combined event type 7 are fixed in line(), so each row varies
// only the names and the quantity. Rounds "*", "-" and the empty round leave the round name out.
// Hyphens are removed before that check, so "*-" acts as "*". Removing the hyphen from "Semi -
// final" leaves both blanks. Quantity 10 puts the event number 5 in the fourth field, while
// quantity 1 gives 0. A title with a comma is quoted, and every line ends in CR LF.
void TestScheduleFormat::line_data()
{
    QTest::addColumn<QString>("eventName");
    QTest::addColumn<QString>("roundName");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QString>("expected");

    QTest::newRow("named round") << "4x100m"
                                 << "Final" << 1 << "5,1,3,0,4x100m Final heat 3\r\n";
    QTest::newRow("round *") << "110m hurdles"
                             << "*" << 1 << "5,1,3,0,110m hurdles heat 3\r\n";
    QTest::newRow("round -, empty without its hyphen") << "1500m"
                                                       << "-" << 1 << "5,1,3,0,1500m heat 3\r\n";
    QTest::newRow("round without a name") << "400m"
                                          << "" << 1 << "5,1,3,0,400m heat 3\r\n";
    QTest::newRow("hyphens removed, blanks kept")
        << "Decathlon-100m"
        << "Semi - final" << 1 << "5,1,3,0,Decathlon100m Semi  final heat 3\r\n";
    QTest::newRow("round *- is * after hyphen removal") << "800m"
                                                        << "*-" << 1 << "5,1,3,0,800m heat 3\r\n";
    QTest::newRow("combined event: the event number as marker")
        << "Decathlon-100m"
        << "" << 10 << "5,1,3,5,Decathlon100m heat 3\r\n";
    QTest::newRow("a comma in the name: the title quoted")
        << "200m Women, U18"
        << "Heats" << 1 << "5,1,3,0,\"200m Women, U18 Heats heat 3\"\r\n";
}

void TestScheduleFormat::line()
{
    QFETCH(QString, eventName);
    QFETCH(QString, roundName);
    QFETCH(int, quantity);
    QFETCH(QString, expected);

    // The combined event type is the same in every row, so only the quantity changes the fourth
    // field between the rows.
    ScheduleRow row;
    row.numbers = {5, 1, 3};
    row.eventName = eventName;
    row.roundName = roundName;
    row.combinedEventsQuantity = quantity;
    row.combinedEventType = 7;
    QCOMPARE(scheduleLine(row), expected);
}

// The asked column lists, in order, every row the eligibility test was called on. This pins down
// the direction of the walk, where it starts and where it stops, not only the heat it returns.
void TestScheduleFormat::step_data()
{
    QTest::addColumn<ScheduleStep>("step");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("expected"); // 0,0,0: no heat
    QTest::addColumn<QString>("asked");    // the rows whose eligibility was asked, in order

    using S = ScheduleStep;
    QTest::newRow("first") << S::First << ""
                           << "1,1,1"
                           << "1,1,1";
    // With no current heat, Last walks back from the end. The last row, 6,1,1, is a field
    // discipline and is refused, so the next row back, 5,1,1, is returned.
    QTest::newRow("last: walking back to the last eligible row") << S::Last << ""
                                                                 << "5,1,1"
                                                                 << "6,1,1 5,1,1";
    QTest::newRow("next skips a field discipline") << S::Next << "1,1,1"
                                                   << "3,1,1"
                                                   << "2,1,1 3,1,1";
    // The current row 4,1,1 is a field discipline itself, yet it is not asked about again. The
    // walk starts from its position and asks only about 5,1,1.
    QTest::newRow("next from a field discipline itself") << S::Next << "4,1,1"
                                                         << "5,1,1"
                                                         << "5,1,1";
    // From 5,1,1 the second 5,1,1 is passed without being asked about, so equal numbers never
    // count as a step. Then 6,1,1 is refused and no heat is left.
    QTest::newRow("next from the last heat, never to the same numbers again") << S::Next << "5,1,1"
                                                                              << "0,0,0"
                                                                              << "6,1,1";
    // A heat that is not in the schedule gives no position to step from, so Next asks about
    // nothing and returns no heat.
    QTest::newRow("next from a heat not in the schedule") << S::Next << "9,1,1"
                                                          << "0,0,0"
                                                          << "";
    QTest::newRow("previous skips a field discipline") << S::Previous << "3,1,1"
                                                       << "1,1,1"
                                                       << "2,1,1 1,1,1";
    QTest::newRow("previous from a field discipline itself") << S::Previous << "4,1,1"
                                                             << "3,1,1"
                                                             << "3,1,1";
    // The walk back starts at the first of the two equal 5,1,1 rows, so it asks about 4,1,1 and
    // then 3,1,1.
    QTest::newRow("previous: the first of two equal heats counts") << S::Previous << "5,1,1"
                                                                   << "3,1,1"
                                                                   << "4,1,1 3,1,1";
    QTest::newRow("previous from the first heat") << S::Previous << "1,1,1"
                                                  << "0,0,0"
                                                  << "";
    // Previous from an unknown heat gives the same heat and the same rows asked as Last.
    QTest::newRow("previous from a heat not in the schedule: the last heat")
        << S::Previous << "9,1,1"
        << "5,1,1"
        << "6,1,1 5,1,1";
}

// Builds the rows from kSchedule, taking the numbers from the text before the first blank and
// giving type 1 to rows that end in " x", else 0. The predicate records every row it is asked
// about and accepts only type 0.
void TestScheduleFormat::step()
{
    QFETCH(ScheduleStep, step);
    QFETCH(QString, current);
    QFETCH(QString, expected);
    QFETCH(QString, asked);

    QList<ScheduleRow> rows;
    for (const char *entry : kSchedule) {
        const QString text = QLatin1String(entry);
        ScheduleRow row;
        row.numbers = heatOf(text.section(QLatin1Char(' '), 0, 0));
        row.combinedEventType = text.endsWith(QLatin1String(" x")) ? 1 : 0;
        rows.append(row);
    }
    QStringList askedAbout;
    const HeatNumbers heat =
        scheduledHeat(rows, step, heatOf(current), [&askedAbout](const ScheduleRow &row) {
            askedAbout << triple(row.numbers);
            return row.combinedEventType == 0;
        });
    QCOMPARE(triple(heat), expected);
    // Checks that isNone holds exactly when the returned event number is 0, so an expected 0,0,0
    // also means "no heat".
    QCOMPARE(heat.isNone(), heat.eventNumber == 0);
    QCOMPARE(askedAbout.join(QLatin1Char(' ')), asked);
}

// Event number 0 asks for an end of the schedule: "+" gives the first heat and "-" the last. A
// nonzero number steps from that heat. Only the exact texts "+" and "-" count as a direction. "x",
// "++" and the empty text give Nowhere for event 0 and the requested heat itself otherwise.
void TestScheduleFormat::requestTarget_data()
{
    QTest::addColumn<quint32>("eventNumber");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<ScheduleRequestTarget>("expected");

    using T = ScheduleRequestTarget;
    QTest::newRow("E 0, +") << 0u << "+" << T::FirstHeat;
    QTest::newRow("E 0, -") << 0u << "-" << T::LastHeat;
    QTest::newRow("E 0, a letter") << 0u << "x" << T::Nowhere;
    QTest::newRow("E 0, nothing") << 0u << "" << T::Nowhere;
    QTest::newRow("E 3, +") << 3u << "+" << T::NextHeat;
    QTest::newRow("E 3, -") << 3u << "-" << T::PreviousHeat;
    QTest::newRow("E 3, a letter") << 3u << "x" << T::RequestedHeat;
    QTest::newRow("E 3, nothing") << 3u << "" << T::RequestedHeat;
    QTest::newRow("E 3, ++") << 3u << "++" << T::RequestedHeat;
}

void TestScheduleFormat::requestTarget()
{
    QFETCH(quint32, eventNumber);
    QFETCH(QString, direction);
    QFETCH(ScheduleRequestTarget, expected);
    QCOMPARE(scheduleRequestTarget(eventNumber, direction), expected);
}

// In these rows the lookup is made for quantities 3 and 10 with a nonzero type. It is not made for
// type 0 or for quantity 1. Only "V", "H" and "Hk" are excluded, and "hk" is not, so the field
// type comparison is case sensitive.
void TestScheduleFormat::fieldType_data()
{
    QTest::addColumn<int>("quantity");
    QTest::addColumn<int>("combinedType");
    QTest::addColumn<QString>("fieldType");
    QTest::addColumn<bool>("lookedUp");
    QTest::addColumn<bool>("excluded");

    QTest::newRow("distance") << 10 << 15 << "V" << true << true;
    QTest::newRow("height") << 10 << 13 << "H" << true << true;
    QTest::newRow("kids height, Hk") << 3 << 26 << "Hk" << true << true;
    QTest::newRow("kids height, lower-case hk") << 3 << 27 << "hk" << true << false;
    QTest::newRow("running") << 10 << 1 << "L" << true << false;
    QTest::newRow("type not found") << 10 << 99 << "" << true << false;
    QTest::newRow("no discipline set") << 10 << 0 << "" << false << false;
    QTest::newRow("not a combined event") << 1 << 13 << "H" << false << false;
}

void TestScheduleFormat::fieldType()
{
    QFETCH(int, quantity);
    QFETCH(int, combinedType);
    QFETCH(QString, fieldType);
    QFETCH(bool, lookedUp);
    QFETCH(bool, excluded);
    QCOMPARE(isCombinedDisciplineRound(quantity, combinedType), lookedUp);
    // The exclusion only counts after a lookup. Without lookedUp && …, the "not a combined event"
    // row with "H" would expect an exclusion.
    QCOMPARE(lookedUp && isExcludedFieldType(fieldType), excluded);
}

// QTEST_GUILESS_MAIN builds a main() with a QCoreApplication and no GUI. The .moc include supplies
// the meta-object code for a Q_OBJECT class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestScheduleFormat)
#include "tst_scheduleformat.moc"
