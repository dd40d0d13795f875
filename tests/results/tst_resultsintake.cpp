// Results through the dispatcher into the real meet database: what the stored functions, the
// lane updates and the notices received (read back from function_call_log), the reply, and the
// results journal. The heat is the demo meet's 100m Women heat (competition 2, event 1 round 1
// heat 1, heat id 11); lanes are sent as drawn, so the start list that other tests read stays
// as it is.

#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "journal/resultsjournal.h"
#include "protocol/hytekdispatcher.h"
#include "protocol/hytekpacket.h"
#include "results/resultsintake.h"
#include "support/cuttingproxy.h"
#include "support/meetdbenv.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The competition chosen by default and restored by init.
constexpr int kCompetition = 2;
// The heat id of the 100m Women heat. It filters the log and the bib map, and it appears in the
// notice's data.
constexpr int kHeatId = 11;

// Results requests never ask the meet answers anything.
class NoAnswers : public AnswerOperations
{
public:
    // Every answer is empty and every notice is ignored, because these tests only send results
    // through the dispatcher.
    QString startListAnswer(quint32, quint32, quint32, quint32, StartListLayout) override
    {
        return {};
    }
    QString athleteAnswer(quint32, const QString &, AthleteAnswerLayout) override { return {}; }
    QString scheduleAnswer() override { return {}; }
    QString scheduleRequestAnswer(quint32, quint32, quint32, const QString &) override
    {
        return {};
    }
    void nextEventNotice(const QString &) override {}
};

QString rflHeader(const QString &wind, int event = 1, int round = 1, int heat = 1)
{
    // Seven fields, with the wind in the fifth. For example, rflHeader("+1.2m/s") gives
    // "1,1,1,100m Women,+1.2m/s,AUTO,12:00:00". The six-field header row leaves out the last
    // field.
    return QStringLiteral("%1,%2,%3,100m Women,%4,AUTO,12:00:00")
        .arg(event)
        .arg(round)
        .arg(heat)
        .arg(wind);
}

QString remHeader(const QString &wind, int event = 1, int round = 1, int heat = 1)
{
    // Seven fields, with an empty fifth field and the wind in the sixth.
    return QStringLiteral("%1,%2,%3,100m Women,,%4,x").arg(event).arg(round).arg(heat).arg(wind);
}

// Place, bib, lane, last name, first name, team, time.
QString rfl(const QString &bib, const QString &lane, const QString &time)
{
    // Seven fields, with place always 1. A line with only six fields is passed over by the intake.
    return QStringLiteral("1,%1,%2,Last,First,Team,%3").arg(bib, lane, time);
}

// Bib in field 2 and time in field 7.
QString rem(const QString &bib, const QString &time)
{
    // Eight fields. A seven-field REM line is passed over, as one row shows.
    return QStringLiteral("1,,%1,Last,First,Team,,%2").arg(bib, time);
}

QString body(const QStringList &lines)
{
    // Carriage returns join the lines. The journal checks split the body on the same character to
    // find each line again.
    return lines.join(QChar(0x0D));
}

// The log rows as the tests spell them; {bib} stands for the participation of that bib in the
// heat.
QString result(const QString &who, const QString &seconds, const QString &wind, const QString &code)
{
    // Source "hytek emulator", sequence 1 and flags 0 are fixed, in the order logSince prints
    // them. For example, result("{020}", "10.23", "1.2", "PHF") gives
    // "photofinishresult({020},10.23,1.2,hytek emulator,1,PHF,0)".
    return QStringLiteral("photofinishresult(%1,%2,%3,hytek emulator,1,%4,0)")
        .arg(who, seconds, wind, code);
}

QString heatLog(const QString &who)
{
    return QStringLiteral("quilloteklogheat(%1,hytek emulator)").arg(who);
}

QString lanes(const QString &who, int lane)
{
    // Lane order and initial order are both the lane, matching how logSince prints a
    // participations row.
    return QStringLiteral("lanes(%1,%2,%2)").arg(who).arg(lane);
}

QString notice()
{
    // The notice type and its data as logSince prints them: "whatishappening(quillotek
    // results,11;hytek emulator)".
    return QStringLiteral("whatishappening(quillotek results,%1;hytek emulator)").arg(kHeatId);
}

QString text(const QVariant &value)
{
    // NULL is spelled out so that a missing wind differs from an empty string in the compared
    // lists.
    return value.isNull() ? QStringLiteral("NULL") : value.toString();
}

QString replyText(const std::optional<HytekReply> &reply)
{
    // "none" stands for no reply at all. Otherwise the code is followed by the body after a blank,
    // so code RER with body OK reads "RER OK".
    if (!reply)
        return QStringLiteral("none");
    return reply->body.isEmpty() ? reply->code : reply->code + QLatin1Char(' ') + reply->body;
}

} // namespace

class TestResultsIntake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void results_data();
    void results();
    void serverStopsDuringTheHeat_data();
    void serverStopsDuringTheHeat();
    void bibInTheHeatThatIsNotANumber();
    void refusedStatements_data();
    void refusedStatements();
    void oneRoundTrip_data();
    void oneRoundTrip();

private:
    QStringList logSince(qint64 id);
    QString fingerprint();
    QString journalText() const;
    std::optional<HytekReply> send(const QString &code, const QString &body);

    MeetDbEnv env;
    std::unique_ptr<MeetDatabase> db;
    // Participation id to bib for the heat's entries, filled once in initTestCase and used by
    // logSince to print {bib}.
    QHash<int, QString> bibOfParticipation;
    QTemporaryDir dir;
    ResultsJournal journal;
    MeetChoice context{kCompetition, 0};
    NoAnswers answers;
};

void TestResultsIntake::initTestCase()
{
    env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    QVERIFY(dir.isValid());
    db = env.openDatabase();
    QVERIFY2(db, "cannot connect to the test meet database");

    // Only entries that have a bib are read; the comparison below expects eight of them.
    const SqlResult entries =
        db->run(QStringLiteral("SELECT participations_id, competitors_bib FROM _participants "
                               "WHERE participations_heat = $1 AND competitors_bib IS NOT NULL"),
                {kHeatId});
    QVERIFY2(entries.ok, qPrintable(entries.error));
    for (const QVariantList &row : entries.rows)
        bibOfParticipation.insert(row.at(0).toInt(), row.at(1).toString());
    // The heat must have eight bibbed entries. oneRoundTrip builds its tables from the same eight.
    QCOMPARE(bibOfParticipation.size(), 8);
    journal.setPath(dir.filePath(QStringLiteral("results-journal.txt")));
}

void TestResultsIntake::init()
{
    // Each case starts without a journal file, so journalText shows only what this case wrote.
    QFile::remove(journal.path());
    context.competition = kCompetition;
}

// What arrived for this heat (or for no participation) after the given log row. Other tests
// share the database, so their rows are left out.
QStringList TestResultsIntake::logSince(qint64 id)
{
    // Rows for participation 0 (a bib that matched nobody) are kept, as are notices of type
    // "quillotek results", which name no participation of the heat.
    const SqlResult rows = db->run(
        QStringLiteral("SELECT fn, participation, seconds::text, wind::text, source, sequence, "
                       "timingcode, flags, laneorder, initialorder, notice_type, notice_data "
                       "FROM function_call_log WHERE id > $1 AND (participation = 0 OR "
                       "participation IN (SELECT id FROM participations WHERE heat = $2) OR "
                       "(fn = 'whatishappening' AND notice_type = 'quillotek results')) "
                       "ORDER BY id"),
        {id, kHeatId});
    if (!rows.ok)
        return {QStringLiteral("log not readable: ") + rows.error};

    QStringList log;
    for (const QVariantList &row : rows.rows) {
        const QString fn = row.at(0).toString();
        const int participation = row.at(1).toInt();
        // A participation of the heat prints as {bib}; any other prints as its number or NULL.
        const QString who = bibOfParticipation.contains(participation)
                                ? QStringLiteral("{%1}").arg(bibOfParticipation[participation])
                                : text(row.at(1));
        if (fn == QLatin1String("photofinishresult")) {
            log << QStringLiteral("photofinishresult(%1,%2,%3,%4,%5,%6,%7)")
                       .arg(who, text(row.at(2)), text(row.at(3)), text(row.at(4)), text(row.at(5)),
                            text(row.at(6)), text(row.at(7)));
        } else if (fn == QLatin1String("quilloteklogheat")) {
            log << QStringLiteral("quilloteklogheat(%1,%2)").arg(who, text(row.at(4)));
        } else if (fn == QLatin1String("participations")) {
            log << QStringLiteral("lanes(%1,%2,%3)").arg(who, text(row.at(8)), text(row.at(9)));
        } else {
            // Everything else here is a notice, printed with its type and data.
            log << QStringLiteral("%1(%2,%3)").arg(fn, text(row.at(10)), text(row.at(11)));
        }
    }
    return log;
}

// The rows that results must never change: every start position's lanes, every bib, and the
// tables the hostile texts name.
QString TestResultsIntake::fingerprint()
{
    // Three parts joined by "/": an md5 over every participation's id, heat and lanes (-1 for
    // none), an md5 over every competitor's id and bib ("-" for none), and the number of heats. A
    // change to any of them alters the text.
    return text(
        db->run(QStringLiteral(
                    "SELECT md5(string_agg(id || ':' || heat || ':' || coalesce(laneorder, -1) "
                    "|| ':' || coalesce(initialorder, -1), ',' ORDER BY id)) || '/' || (SELECT "
                    "md5(string_agg(id || ':' || coalesce(bib, '-'), ',' ORDER BY id)) FROM "
                    "competitors) || '/' || (SELECT count(*) FROM heats) FROM participations"))
            .value(0));
}

QString TestResultsIntake::journalText() const
{
    QFile file(journal.path());
    // No journal file reads as an empty string, which is what results() expects when no entry is
    // wanted.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

std::optional<HytekReply> TestResultsIntake::send(const QString &code, const QString &body)
{
    // A fresh intake and dispatcher for each packet. They share the test's connection, context and
    // journal.
    ResultsIntake intake(context, *db, journal);
    HytekDispatcher dispatcher(answers, intake);
    // The packet is framed as SOH, code, STX, body, EOT, with code and body converted to wire
    // text.
    return dispatcher.handle(hytek::SOH + hytek::toWireText(code) + hytek::STX +
                             hytek::toWireText(body) + hytek::EOT);
}

void TestResultsIntake::results_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("competition");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("reply");   // "none": no reply at all
    QTest::addColumn<QStringList>("log"); // in the order it arrived
    QTest::addColumn<QString>("journal"); // what the reason says; empty: no entry
    QTest::addColumn<QString>("warning"); // a warning that must be logged; empty: none checked

    const QString RFL = QStringLiteral("RFL");
    const QString REM = QStringLiteral("REM");
    const QString none = QStringLiteral("none");
    const QString ROK = QStringLiteral("ROK");
    const QString OK = QStringLiteral("RER OK");
    const QString NOK = QStringLiteral("RER NOK");
    const QStringList nothing;
    const QString noEntry;
    const QString noWarning;
    const QString e020 = QStringLiteral("{020}");
    const QString e021 = QStringLiteral("{021}");
    const QString e022 = QStringLiteral("{022}");
    const QString e023 = QStringLiteral("{023}");
    const QString e042 = QStringLiteral("{042}");
    const QString nobody = QStringLiteral("0");
    const QString phm = QStringLiteral("PHM");
    const QString phf = QStringLiteral("PHF");
    const QString wind = QStringLiteral("1.2");
    const QString null = QStringLiteral("NULL");

    // Each RFL line gives its result, heat log and lane, in that order, and one notice follows the
    // last line. "1:05.4" becomes 65.4 seconds. Across these rows, a time with exactly one decimal
    // digit expects PHM and every other time PHF.
    QTest::newRow("RFL three lines: result, heat log, lane, then one notice")
        << RFL << kCompetition
        << body({rflHeader(QStringLiteral("+1.2m/s")),
                 rfl(QStringLiteral("020"), QStringLiteral("1"), QStringLiteral("10.23")),
                 rfl(QStringLiteral("021"), QStringLiteral("2"), QStringLiteral("1:05.4")),
                 rfl(QStringLiteral("042"), QStringLiteral("3"), QStringLiteral("10.5"))})
        << ROK
        << QStringList{result(e020, QStringLiteral("10.23"), wind, phf),
                       heatLog(e020),
                       lanes(e020, 1),
                       result(e021, QStringLiteral("65.4"), wind, phm),
                       heatLog(e021),
                       lanes(e021, 2),
                       result(e042, QStringLiteral("10.5"), wind, phm),
                       heatLog(e042),
                       lanes(e042, 3),
                       notice()}
        << noEntry << noWarning;
    // REM answers RER OK and writes no lane. The unit is stripped from "-0.4M/S", and DNF is
    // stored as 0 seconds.
    QTest::newRow("REM: bib and time from their fields, lanes never touched")
        << REM << kCompetition
        << body({remHeader(QStringLiteral("-0.4M/S")),
                 rem(QStringLiteral("022"), QStringLiteral("10.50")),
                 rem(QStringLiteral("023"), QStringLiteral("DNF"))})
        << OK
        << QStringList{result(e022, QStringLiteral("10.5"), QStringLiteral("-0.4"), phf),
                       heatLog(e022),
                       result(e023, QStringLiteral("0"), QStringLiteral("-0.4"), phf),
                       heatLog(e023), notice()}
        << noEntry << noWarning;
    // The results are stored, but lane 0 and an empty lane field bring no lane update.
    QTest::newRow("RFL lane 0 and an empty lane leave the lanes alone")
        << RFL << kCompetition
        << body({rflHeader(QStringLiteral("+1.2m/s")),
                 rfl(QStringLiteral("020"), QStringLiteral("0"), QStringLiteral("11")),
                 rfl(QStringLiteral("021"), QString(), QStringLiteral("12.3"))})
        << ROK
        << QStringList{result(e020, QStringLiteral("11"), wind, phf), heatLog(e020),
                       result(e021, QStringLiteral("12.3"), wind, phm), heatLog(e021), notice()}
        << noEntry << noWarning;
    // 1:02:03.45 is 3600 + 120 + 3.45 = 3723.45 seconds, and 1234.567 is cut to six significant
    // digits, 1234.57.
    QTest::newRow("times: hours, six significant digits, whole seconds")
        << REM << kCompetition
        << body({remHeader(QStringLiteral("+1.2")),
                 rem(QStringLiteral("020"), QStringLiteral("1:02:03.45")),
                 rem(QStringLiteral("021"), QStringLiteral("1234.567")),
                 rem(QStringLiteral("022"), QStringLiteral("58"))})
        << OK
        << QStringList{result(e020, QStringLiteral("3723.45"), wind, phf),
                       heatLog(e020),
                       result(e021, QStringLiteral("1234.57"), wind, phf),
                       heatLog(e021),
                       result(e022, QStringLiteral("58"), wind, phf),
                       heatLog(e022),
                       notice()}
        << noEntry << noWarning;
    QTest::newRow("empty wind is NULL")
        << RFL << kCompetition
        << body({rflHeader(QString()),
                 rfl(QStringLiteral("020"), QStringLiteral("1"), QStringLiteral("10.23"))})
        << ROK
        << QStringList{result(e020, QStringLiteral("10.23"), null, phf), heatLog(e020),
                       lanes(e020, 1), notice()}
        << noEntry << noWarning;
    QTest::newRow("wind unit in mixed case, blanks around the number")
        << REM << kCompetition
        << body({remHeader(QStringLiteral(" +0.3 M/s")),
                 rem(QStringLiteral("020"), QStringLiteral("10.23"))})
        << OK
        << QStringList{result(e020, QStringLiteral("10.23"), QStringLiteral("0.3"), phf),
                       heatLog(e020), notice()}
        << noEntry << noWarning;
    // The results are still acknowledged with ROK, but the body is journalled with the reason. The
    // warning column is a regular expression the test expects to see logged.
    QTest::newRow("wind that is not a number: stored without wind, logged, journalled")
        << RFL << kCompetition
        << body({rflHeader(QStringLiteral("n/a")),
                 rfl(QStringLiteral("020"), QStringLiteral("1"), QStringLiteral("10.23")),
                 rfl(QStringLiteral("021"), QStringLiteral("2"), QStringLiteral("10.5"))})
        << ROK
        << QStringList{result(e020, QStringLiteral("10.23"), null, phf),
                       heatLog(e020),
                       lanes(e020, 1),
                       result(e021, QStringLiteral("10.5"), null, phm),
                       heatLog(e021),
                       lanes(e021, 2),
                       notice()}
        << QStringLiteral("the wind is not a number, stored without wind")
        << QStringLiteral("wind text 'n/a' is not a number");
    // An unknown bib is stored under participation 0, and its lane 4 is not written.
    QTest::newRow("bib that matches nobody: participation 0")
        << RFL << kCompetition
        << body({rflHeader(QString()),
                 rfl(QStringLiteral("999"), QStringLiteral("4"), QStringLiteral("11.0"))})
        << ROK
        << QStringList{result(nobody, QStringLiteral("11"), null, phm), heatLog(nobody), notice()}
        << noEntry << noWarning;
    // Bibs are compared as numbers, so "42" and "042" both reach the wearer of 042.
    QTest::newRow("bibs 42 and 042 both name the wearer of 042")
        << REM << kCompetition
        << body({remHeader(QString()), rem(QStringLiteral("42"), QStringLiteral("11.1")),
                 rem(QStringLiteral("042"), QStringLiteral("11.2"))})
        << OK
        << QStringList{result(e042, QStringLiteral("11.1"), null, phm), heatLog(e042),
                       result(e042, QStringLiteral("11.2"), null, phm), heatLog(e042), notice()}
        << noEntry << noWarning;
    QTest::newRow("bib that is not a number matches nobody")
        << RFL << kCompetition
        << body({rflHeader(QString()),
                 rfl(QStringLiteral("A12"), QStringLiteral("3"), QStringLiteral("11.0")),
                 rfl(QStringLiteral("020"), QStringLiteral("1"), QStringLiteral("11.5"))})
        << ROK
        << QStringList{result(nobody, QStringLiteral("11"), null, phm),
                       heatLog(nobody),
                       result(e020, QStringLiteral("11.5"), null, phm),
                       heatLog(e020),
                       lanes(e020, 1),
                       notice()}
        << noEntry << noWarning;
    // Lines are counted from 1 after the header. The short line is journalled even though the
    // reply is ROK.
    QTest::newRow("RFL line with 6 fields passed over, the others stored")
        << RFL << kCompetition
        << body({rflHeader(QString()), QStringLiteral("1,020,1,Last,First,10.23"),
                 rfl(QStringLiteral("021"), QStringLiteral("2"), QStringLiteral("10.5"))})
        << ROK
        << QStringList{result(e021, QStringLiteral("10.5"), null, phm), heatLog(e021),
                       lanes(e021, 2), notice()}
        << QStringLiteral("line 1 has too few fields, passed over") << noWarning;
    QTest::newRow("REM line with 7 fields passed over, the others stored")
        << REM << kCompetition
        << body({remHeader(QString()), rem(QStringLiteral("020"), QStringLiteral("10.23")),
                 QStringLiteral("1,,021,Last,First,Team,10.5")})
        << OK
        << QStringList{result(e020, QStringLiteral("10.23"), null, phf), heatLog(e020), notice()}
        << QStringLiteral("line 2 has too few fields, passed over") << noWarning;

    // A body that is only the header gets no RFL reply, writes nothing and is journalled.
    QTest::newRow("header only") << RFL << kCompetition << rflHeader(QString()) << none << nothing
                                 << QStringLiteral("no result lines") << noWarning;
    // Empty lines before and after the header are not result lines, so REM answers RER NOK.
    QTest::newRow("header and empty lines")
        << REM << kCompetition << body({QString(), remHeader(QString()), QString(), QString()})
        << NOK << nothing << QStringLiteral("no result lines") << noWarning;
    QTest::newRow("no competition chosen")
        << RFL << 0
        << body({rflHeader(QString()),
                 rfl(QStringLiteral("020"), QStringLiteral("1"), QStringLiteral("10.23"))})
        << none << nothing << QStringLiteral("no competition is chosen") << noWarning;
    // A six-field RFL header is refused as a whole: no reply and nothing written.
    QTest::newRow("RFL header with 6 fields")
        << RFL << kCompetition
        << body({QStringLiteral("1,1,1,100m Women,+1.2,AUTO"),
                 rfl(QStringLiteral("020"), QStringLiteral("1"), QStringLiteral("10.23"))})
        << none << nothing << QStringLiteral("the heat header has 6 fields") << noWarning;
    QTest::newRow("unknown heat")
        << REM << kCompetition
        << body(
               {remHeader(QString(), 1, 1, 9), rem(QStringLiteral("020"), QStringLiteral("10.23"))})
        << NOK << nothing
        << QStringLiteral("heat not found: event 1, round 1, heat 9 in competition 2") << noWarning;
    // Event 31 exists only outside competition 2, so the heat lookup fails the same way as an
    // unknown heat.
    QTest::newRow("event of another competition")
        << RFL << kCompetition
        << body({rflHeader(QString(), 31),
                 rfl(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("10.23"))})
        << none << nothing
        << QStringLiteral("heat not found: event 31, round 1, heat 1 in competition 2")
        << noWarning;

    // Bibs holding SQL text are not numbers, so each goes in as participation 0 without a lane.
    // The unchanged fingerprint shows that no such text ran as a statement.
    QTest::newRow("bib with quotes, a semicolon and a comment")
        << RFL << kCompetition
        << body({rflHeader(QString()),
                 rfl(QStringLiteral("1'; DELETE FROM participations; --"), QStringLiteral("2"),
                     QStringLiteral("11.0")),
                 rfl(QStringLiteral("42) OR (1=1"), QStringLiteral("3"), QStringLiteral("11.0")),
                 rfl(QStringLiteral("/* 020 */"), QStringLiteral("1"), QStringLiteral("11.0"))})
        << ROK
        << QStringList{result(nobody, QStringLiteral("11"), null, phm),
                       heatLog(nobody),
                       result(nobody, QStringLiteral("11"), null, phm),
                       heatLog(nobody),
                       result(nobody, QStringLiteral("11"), null, phm),
                       heatLog(nobody),
                       notice()}
        << noEntry << noWarning;
    // The wind holding SQL text is stored as NULL. The expected warning escapes the parenthesis
    // because the column is read as a regular expression.
    QTest::newRow("wind with quotes, a semicolon and a comment")
        << REM << kCompetition
        << body({remHeader(QStringLiteral("0); DELETE FROM whatishappening; --'")),
                 rem(QStringLiteral("020"), QStringLiteral("10.23"))})
        << OK
        << QStringList{result(e020, QStringLiteral("10.23"), null, phf), heatLog(e020), notice()}
        << QStringLiteral("is not a number, stored without wind")
        << QStringLiteral("wind text '0\\); DELETE FROM whatishappening; --'' is not a number");
    // The 5000-character bib and lane match nothing, and the time becomes 0. The warning is
    // expected to quote the wind as its first 40 characters followed by "...".
    QTest::newRow("very long bib, time and wind")
        << RFL << kCompetition
        << body({rflHeader(QString(10000, u'w')),
                 rfl(QString(5000, u'9'), QString(5000, u'7'), QString(5000, u'8'))})
        << ROK
        << QStringList{result(nobody, QStringLiteral("0"), null, phf), heatLog(nobody), notice()}
        << QStringLiteral("is not a number, stored without wind")
        << QStringLiteral("wind text 'w{40}\\.\\.\\.' is not a number");
}

void TestResultsIntake::results()
{
    QFETCH(QString, code);
    QFETCH(int, competition);
    QFETCH(QString, body);
    QFETCH(QString, reply);
    QFETCH(QStringList, log);
    QFETCH(QString, journal);
    QFETCH(QString, warning);

    context.competition = competition;
    // QTest::ignoreMessage also makes the case fail if the matching warning is never logged.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    const QString before = fingerprint();
    // Two slashes and more than two 32-character md5 digests, so a NULL or failed fingerprint
    // stops the case before anything is sent.
    QVERIFY2(before.count(QLatin1Char('/')) == 2 && before.size() > 64, qPrintable(before));
    const qint64 lastId = lastLogId(*db);

    QCOMPARE(replyText(send(code, body)), reply);
    QCOMPARE(logSince(lastId), log);
    QCOMPARE(fingerprint(), before);

    const QString entry = journalText();
    // An empty journal column means no entry at all, so no file may exist.
    if (journal.isEmpty()) {
        QCOMPARE(entry, QString());
    } else {
        // The code appears between blanks on the entry's first line.
        QVERIFY2(entry.contains(QLatin1Char(' ') + code + QLatin1Char(' ')), qPrintable(entry));
        QVERIFY2(entry.contains(journal), qPrintable(entry));
        // Every line of the body is there, as it arrived.
        const QStringList lines = body.split(QChar(0x0D));
        for (const QString &line : lines)
            QVERIFY2(entry.contains(QStringLiteral("\n> ") + line + QLatin1Char('\n')),
                     qPrintable(line.left(80)));
    }
}

void TestResultsIntake::serverStopsDuringTheHeat_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("log");

    QTest::newRow("RFL gets no reply")
        << QStringLiteral("RFL")
        << body({rflHeader(QStringLiteral("+1.2")),
                 rfl(QStringLiteral("020"), QStringLiteral("1"), QStringLiteral("10.23")),
                 rfl(QStringLiteral("021"), QStringLiteral("2"), QStringLiteral("10.5")),
                 rfl(QStringLiteral("042"), QStringLiteral("3"), QStringLiteral("10.7"))})
        << QStringLiteral("none")
        << QStringList{result(QStringLiteral("{020}"), QStringLiteral("10.23"),
                              QStringLiteral("1.2"), QStringLiteral("PHF")),
                       heatLog(QStringLiteral("{020}")), lanes(QStringLiteral("{020}"), 1)};
    QTest::newRow("REM is answered NOK")
        << QStringLiteral("REM")
        << body({remHeader(QStringLiteral("+1.2")),
                 rem(QStringLiteral("020"), QStringLiteral("10.23")),
                 rem(QStringLiteral("021"), QStringLiteral("10.5"))})
        << QStringLiteral("RER NOK")
        << QStringList{result(QStringLiteral("{020}"), QStringLiteral("10.23"),
                              QStringLiteral("1.2"), QStringLiteral("PHF")),
                       heatLog(QStringLiteral("{020}"))};
}

void TestResultsIntake::serverStopsDuringTheHeat()
{
    QFETCH(QString, code);
    QFETCH(QString, body);
    QFETCH(QString, reply);
    QFETCH(QStringList, log);

    // The link is dropped when the second line's result is sent: the first line is stored, the
    // rest of the heat meets a server that is gone.
    CuttingProxy proxy(quint16(env.port), QByteArrayLiteral("photofinishresult"), 2);
    // A copy of the settings with only the port changed, so the shared connection runs through the
    // proxy.
    MeetDbEnv viaProxy = env;
    viaProxy.port = proxy.listen();
    QVERIFY(viaProxy.port != 0);
    const qint64 lastId = lastLogId(*db);
    db->useSettings(viaProxy.settings());
    // The connection is opened now, through the proxy, before the results are sent.
    QVERIFY(db->connectNow());

    const QString answer = replyText(send(code, body));
    // Restored before any check can end the case, so logSince and every later case read through
    // the direct connection.
    db->useSettings(env.settings());

    // Confirms that the link was actually dropped during the send, so the expected partial log is
    // not just an early failure.
    QVERIFY(proxy.hasCut());
    QCOMPARE(answer, reply);
    QCOMPARE(logSince(lastId), log);
    const QString entry = journalText();
    // The database went away: the journal says so, not that a statement was refused.
    QVERIFY2(entry.contains(QStringLiteral(" meet database unavailable: ")), qPrintable(entry));
    // "failed:" would mean a statement was refused. A dropped link must be reported only as
    // unavailability.
    QVERIFY2(!entry.contains(QStringLiteral("failed:")), qPrintable(entry));
    // The whole body is journalled, including the lines that never reached the server.
    for (const QString &line : body.split(QChar(0x0D)))
        QVERIFY2(entry.contains(QStringLiteral("\n> ") + line + QLatin1Char('\n')),
                 qPrintable(line));
}

// The meet database keeps bibs as text, and one that is not a number must not make the lookup
// fail for everybody. The bib is changed inside a transaction that is rolled back, so the other
// tests never see it; the rows the heat wrote are read before the rollback.
void TestResultsIntake::bibInTheHeatThatIsNotANumber()
{
    // send() uses this same connection, so the intake's statements run inside the transaction and
    // see the changed bib.
    QVERIFY(db->run("BEGIN").ok);
    const SqlResult changed = db->run(
        QStringLiteral("UPDATE competitors SET bib = 'A21' WHERE id = (SELECT competitors_id FROM "
                       "_participants WHERE participations_heat = $1 AND competitors_bib = '021')"),
        {kHeatId});
    // Taken inside the transaction, so the log rows the heat writes are visible to logSince before
    // the rollback removes them.
    const qint64 lastId = lastLogId(*db);
    const QString answer = replyText(
        send(QStringLiteral("RFL"),
             body({rflHeader(QString()),
                   rfl(QStringLiteral("020"), QStringLiteral("1"), QStringLiteral("10.23")),
                   rfl(QStringLiteral("021"), QStringLiteral("2"), QStringLiteral("10.5"))})));
    const QStringList log = logSince(lastId);
    QVERIFY(db->run("ROLLBACK").ok);

    // Checked only after the rollback, so a failed update still leaves no open transaction behind
    // when the case stops.
    QVERIFY2(changed.ok, qPrintable(changed.error));
    QCOMPARE(answer, QStringLiteral("ROK"));
    const QString e020 = QStringLiteral("{020}");
    const QString nobody = QStringLiteral("0");
    const QString null = QStringLiteral("NULL");
    // Bib 021's wearer now has A21, so the line for 021 is stored under participation 0, with PHM
    // for 10.5 and no lane. The line for 020 and the notice are unaffected.
    QCOMPARE(log, (QStringList{result(e020, QStringLiteral("10.23"), null, QStringLiteral("PHF")),
                               heatLog(e020), lanes(e020, 1),
                               result(nobody, QStringLiteral("10.5"), null, QStringLiteral("PHM")),
                               heatLog(nobody), notice()}));
}

void TestResultsIntake::refusedStatements_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("refusals"); // for the test's role, after every grant
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("reasons"); // each in the journal entry

    const QString e020 = QStringLiteral("{020}");
    const QString e021 = QStringLiteral("{021}");
    const QString null = QStringLiteral("NULL");
    // The role name is filled in for %1 when the statements are run.
    const QStringList noLookup{QStringLiteral("REVOKE SELECT ON _participants FROM %1")};

    // A participation lookup that the server refuses (here: a role that may not read the view)
    // is no bib that matches nobody: the line is not stored under participation 0, which would
    // leave a result behind for nobody; the results are not acknowledged and the body is
    // journalled. The heat's notice still goes out.
    QTest::newRow("participation lookup refused: neither line stored")
        << QStringLiteral("REM") << noLookup
        << QStringList{rem(QStringLiteral("020"), QStringLiteral("10.23")),
                       rem(QStringLiteral("999"), QStringLiteral("10.5"))}
        << QStringLiteral("RER NOK") << QStringList{notice()}
        << QStringList{QStringLiteral("(bib 20): participation lookup failed"),
                       QStringLiteral("(bib 999): participation lookup failed")};
    // A bib that is no number is looked up nowhere: it goes in as participation 0 as ever.
    QTest::newRow("participation lookup refused: a bib that is no number still stored")
        << QStringLiteral("REM") << noLookup
        << QStringList{rem(QStringLiteral("A20"), QStringLiteral("10.23")),
                       rem(QStringLiteral("020"), QStringLiteral("10.5"))}
        << QStringLiteral("RER NOK")
        << QStringList{result(QStringLiteral("0"), QStringLiteral("10.23"), null,
                              QStringLiteral("PHF")),
                       heatLog(QStringLiteral("0")), notice()}
        << QStringList{QStringLiteral("line 2 (bib 20): participation lookup failed")};
    // The lanes may not be written: each lane update fails on its own, and the results and heat
    // logs of the same lines are stored all the same.
    QTest::newRow("lane update refused: the rest of every line stored")
        << QStringLiteral("RFL")
        << QStringList{QStringLiteral("REVOKE UPDATE ON participations FROM %1"),
                       QStringLiteral("GRANT UPDATE (result, wind, timingcode, resultsource) ON "
                                      "participations TO %1")}
        << QStringList{rfl(QStringLiteral("020"), QStringLiteral("1"), QStringLiteral("10.23")),
                       rfl(QStringLiteral("021"), QStringLiteral("2"), QStringLiteral("10.5"))}
        << QStringLiteral("none")
        << QStringList{result(e020, QStringLiteral("10.23"), null, QStringLiteral("PHF")),
                       heatLog(e020),
                       result(e021, QStringLiteral("10.5"), null, QStringLiteral("PHM")),
                       heatLog(e021), notice()}
        // The server's primary message and its SQLSTATE, nothing of its detail or context.
        << QStringList{QStringLiteral("line 1 (bib 20): lane update failed: permission denied "
                                      "for table participations (SQLSTATE 42501)"),
                       QStringLiteral("line 2 (bib 21): lane update failed: permission denied "
                                      "for table participations (SQLSTATE 42501)")};
}

// Statements the server refuses, for a role that may do everything else. The role is the test's
// own, made over the cluster's socket, where its administrator logs in.
void TestResultsIntake::refusedStatements()
{
    QFETCH(QString, code);
    QFETCH(QStringList, refusals);
    QFETCH(QStringList, lines);
    QFETCH(QString, reply);
    QFETCH(QStringList, log);
    QFETCH(QStringList, reasons);

    // Without a socket directory there is no way in as the administrator, so the case is skipped.
    if (env.socketDir.isEmpty())
        QSKIP("the connection file names no socket for the administrator");
    MeetDbEnv administrator = env;
    // The administrator connects through the socket directory as postgres, with no password.
    administrator.host = env.socketDir;
    administrator.user = QStringLiteral("postgres");
    administrator.password.clear();
    const std::unique_ptr<MeetDatabase> admin = administrator.openDatabase();
    QVERIFY2(admin, "cannot log in as the cluster's administrator");
    const QString role = QStringLiteral("hytek_refused");
    const QString password = QStringLiteral("refused");
    // Leftovers of an earlier run are removed first. The results are not checked because the role
    // may not exist.
    admin->run(QStringLiteral("DROP OWNED BY %1").arg(role));
    admin->run(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
    // The role may read and write every table, use every sequence and run every function before
    // the row's refusals narrow that.
    QStringList statements{
        QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, password),
        QStringLiteral("GRANT ALL ON ALL TABLES IN SCHEMA public TO %1").arg(role),
        QStringLiteral("GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO %1").arg(role),
        QStringLiteral("GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA public TO %1").arg(role)};
    for (const QString &refusal : refusals)
        statements << refusal.arg(role);
    for (const QString &statement : statements) {
        const SqlResult done = admin->run(statement);
        // A grant or refusal that fails stops the case, since the row would otherwise test the
        // wrong permissions.
        QVERIFY2(done.ok, qPrintable(statement + QStringLiteral(": ") + done.error));
    }

    MeetDbEnv restricted = env;
    restricted.user = role;
    restricted.password = password;
    const std::unique_ptr<MeetDatabase> other = restricted.openDatabase();
    QVERIFY(other);
    // The log is read through the test's own connection, not the restricted one.
    const qint64 lastId = lastLogId(*db);
    QString answer;
    {
        // This intake stores through the restricted connection and only lives inside this block.
        ResultsIntake intake(context, *other, journal);
        HytekDispatcher dispatcher(answers, intake);
        const QString header =
            code == QLatin1String("RFL") ? rflHeader(QString()) : remHeader(QString());
        const QString rows = body(QStringList{header} + lines);
        answer = replyText(dispatcher.handle(hytek::SOH + hytek::toWireText(code) + hytek::STX +
                                             hytek::toWireText(rows) + hytek::EOT));
    }
    // The log is read and the role dropped before any comparison, so a failing comparison does not
    // leave the role behind.
    const QStringList written = logSince(lastId);
    admin->run(QStringLiteral("DROP OWNED BY %1").arg(role));
    admin->run(QStringLiteral("DROP ROLE %1").arg(role));

    QCOMPARE(answer, reply);
    QCOMPARE(written, log);
    const QString entry = journalText();
    for (const QString &reason : reasons)
        QVERIFY2(entry.contains(reason), qPrintable(entry));
    // A refused statement must not be reported as the database being unavailable.
    QVERIFY2(!entry.contains(QLatin1String("unavailable")), qPrintable(entry));
}

void TestResultsIntake::oneRoundTrip_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("heat");

    QTest::newRow("RFL, one line") << QStringLiteral("RFL") << 1 << 1;
    QTest::newRow("RFL, every runner of the heat") << QStringLiteral("RFL") << 8 << 1;
    // Forty lines cycle through the heat's eight bibs, five times each.
    QTest::newRow("RFL, forty lines") << QStringLiteral("RFL") << 40 << 1;
    QTest::newRow("REM, every runner of the heat") << QStringLiteral("REM") << 8 << 1;
    // Heat 9 is not in the meet, so RFL gets no reply and nothing is written.
    QTest::newRow("RFL, a heat that is not there") << QStringLiteral("RFL") << 8 << 9;
}

// However many lines a results table has, storing it costs one round trip once its statements
// are prepared: the heat, each line's participation lookup and writes (a result, a heat log and,
// for RFL, the lane), and the notice, each with a sync of its own.
void TestResultsIntake::oneRoundTrip()
{
    QFETCH(QString, code);
    QFETCH(int, lines);
    QFETCH(int, heat);

    const SqlResult drawn = db->run(
        QStringLiteral("SELECT competitors_bib, participations_laneorder FROM _participants WHERE "
                       "participations_heat = $1 AND competitors_bib IS NOT NULL ORDER BY "
                       "participations_laneorder"),
        {kHeatId});
    QCOMPARE(drawn.rows.size(), 8);
    const bool rfl = code == QLatin1String("RFL");
    QStringList table{rfl ? rflHeader(QStringLiteral("+0.4"), 1, 1, heat)
                          : remHeader(QStringLiteral("+0.4"), 1, 1, heat)};
    for (int i = 0; i < lines; ++i) {
        // Lanes as drawn, so that the start list other tests read stays as it is.
        const QVariantList &entry = drawn.rows.at(i % drawn.rows.size());
        const QString bib = entry.value(0).toString();
        // For example, i = 3 gives "13.03" and i = 39 gives "49.39".
        const QString time = QStringLiteral("%1.%2").arg(10 + i).arg(i % 100, 2, 10, QChar(u'0'));
        table << (rfl ? ::rfl(bib, entry.value(1).toString(), time) : rem(bib, time));
    }
    const QString results = body(table);
    const bool found = heat == 1;
    const QString reply = !rfl ? (found ? QStringLiteral("RER OK") : QStringLiteral("RER NOK"))
                               : (found ? QStringLiteral("ROK") : QStringLiteral("none"));

    // The first send prepares the statements; only the second is counted.
    QCOMPARE(replyText(send(code, results)), reply);
    const qint64 lastId = lastLogId(*db);
    const quint64 trips = db->roundTripCount();
    const quint64 statements = db->statementCount();
    QCOMPARE(replyText(send(code, results)), reply);
    // The whole table goes out and comes back in exactly one round trip.
    QCOMPARE(db->roundTripCount() - trips, 1u);
    // Per line: the participation's lookup, the result with its heat's mark (one statement, two
    // log rows), and for RFL the lane.
    const int perLine = rfl ? 3 : 2;
    // One heat lookup, the per-line statements and one notice. RFL with 8 lines gives 1 + 8 × 3 +
    // 1 = 26. The count is the same for heat 9, so every statement is still sent when the heat is
    // missing.
    QCOMPARE(db->statementCount() - statements, quint64(1 + lines * perLine + 1));
    // Log rows are the line writes plus the notice, 25 for RFL with 8 lines. An unknown heat
    // leaves no rows at all.
    QCOMPARE(logSince(lastId).size(), found ? lines * perLine + 1 : 0);
}

QTEST_GUILESS_MAIN(TestResultsIntake)
#include "tst_resultsintake.moc"
