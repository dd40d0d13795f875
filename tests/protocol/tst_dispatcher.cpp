// The dispatcher from request bytes to reply bytes. The answer operations are replaced by a
// recorder, so each row shows both what was asked of the meet side and what went back on the line.

#include "protocol/answeroperations.h"
#include "protocol/hytekdispatcher.h"
#include "protocol/hytekpacket.h"
#include "support/hytekbytes.h"

#include <QTest>

namespace {

// Any value other than ForStartList prints as ForScheduleRequest. The recorded calls therefore
// name one of exactly two layouts.
const char *layoutName(StartListLayout layout)
{
    return layout == StartListLayout::ForStartList ? "ForStartList" : "ForScheduleRequest";
}

// Any value other than ForCompetitorId prints as ForAthleteInfo.
const char *layoutName(AthleteAnswerLayout layout)
{
    return layout == AthleteAnswerLayout::ForCompetitorId ? "ForCompetitorId" : "ForAthleteInfo";
}

// Stands in for both operation interfaces. Each override appends one line with its arguments to
// calls and returns a fixed text, so a test checks both the call that was made and the reply built
// from that text.
class RecordingAnswers : public AnswerOperations, public ResultsOperations
{
public:
    QStringList calls;
    // The default athlete answer. athleteAmbiguity changes it to "AMB" to see how each request
    // code treats that answer.
    QString athleteReply = QStringLiteral("0,,,,,\r");
    // The value that processResults returns; resultsOutcome sets it for each row.
    bool resultsStored = false;

    QString startListAnswer(quint32 e, quint32 r, quint32 h, quint32 x,
                            StartListLayout layout) override
    {
        calls << QStringLiteral("startListAnswer(%1,%2,%3,%4,%5)")
                     .arg(e)
                     .arg(r)
                     .arg(h)
                     .arg(x)
                     .arg(QLatin1String(layoutName(layout)));
        return QStringLiteral("LIST\r");
    }
    QString athleteAnswer(quint32 number, const QString &gender,
                          AthleteAnswerLayout layout) override
    {
        calls << QStringLiteral("athleteAnswer(%1,%2,%3)")
                     .arg(number)
                     .arg(gender, QLatin1String(layoutName(layout)));
        return athleteReply;
    }
    QString scheduleAnswer() override
    {
        calls << QStringLiteral("scheduleAnswer()");
        return QStringLiteral("SCHEDULE");
    }
    QString scheduleRequestAnswer(quint32 e, quint32 r, quint32 h,
                                  const QString &direction) override
    {
        calls << QStringLiteral("scheduleRequestAnswer(%1,%2,%3,'%4')")
                     .arg(e)
                     .arg(r)
                     .arg(h)
                     .arg(direction);
        return QStringLiteral("NOK");
    }
    // The notice returns nothing, so the dispatcher has no text to reply with, and its rows expect
    // no reply.
    void nextEventNotice(const QString &body) override
    {
        calls << QStringLiteral("nextEventNotice('%1')").arg(body);
    }
    bool processResults(const QString &body, bool fromFinishLynx) override
    {
        calls << QStringLiteral("processResults('%1',%2)")
                     .arg(body, fromFinishLynx ? QStringLiteral("true") : QStringLiteral("false"));
        return resultsStored;
    }
};

} // namespace

class TestDispatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replies_data();
    void replies();
    void athleteAmbiguity();
    void resultsOutcome_data();
    void resultsOutcome();
    void latin1OnTheWire_data();
    void latin1OnTheWire();
};

void TestDispatcher::replies_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("reply"); // empty: no reply at all
    QTest::addColumn<QString>("call");     // empty: no answer operation called

    // An empty call means that no answer operation may be called for that row.
    const QString none;
    // A complete frame of six bytes: SOH, code, STX, an empty body and EOT. The rows after it each
    // drop or change one part and get no reply.
    QTest::newRow("who are you, six bytes")
        << QByteArray("\x01WHM\x02\x04") << QByteArray("\x01WHR\x02Kavelin - Hytek\x04") << none;
    QTest::newRow("no STX") << QByteArray("\x01WHM\x04") << QByteArray() << none;
    QTest::newRow("shorter than five bytes") << QByteArray("\x01W\x02\x04") << QByteArray() << none;
    QTest::newRow("no leading SOH") << QByteArray("xWHM\x02\x04") << QByteArray() << none;
    QTest::newRow("no trailing EOT") << QByteArray("\x01WHM\x02x") << QByteArray() << none;
    // The code must match exactly; lower case or extra letters give no reply.
    QTest::newRow("lower-case code") << request("whm", "") << QByteArray() << none;
    QTest::newRow("code with extra letters") << request("WHMX", "") << QByteArray() << none;
    // Whether a reply ends with ETX and a CHK= trailer depends on the request code. In these rows
    // the HFL, SRQ and IRQ replies carry one, and the SFM, SLM, IDM and SCM replies do not.
    QTest::newRow("ping carries a checksum")
        << request("HFL", "")
        << QByteArray("\x01HMM\x02Kavelin version 201508121\x03"
                      "CHK=000009CF\x04")
        << none;
    // The fixed clock passed in replies() makes this reply repeatable. The request body is
    // ignored.
    QTest::newRow("date and time for a fixed clock") << request("SFM", "anything")
                                                     << QByteArray("\x01SFR\x02"
                                                                   "05/08/15,14:03:07,1234\x04")
                                                     << none;

    // SLM needs exactly five comma-separated fields. An empty fifth field still counts, while four
    // or six fields give neither a reply nor a call.
    QTest::newRow("start list, five fields with an empty fifth")
        << request("SLM", "3,1,2,0,") << QByteArray("\x01SLR\x02LIST\r\x04")
        << QStringLiteral("startListAnswer(3,1,2,0,ForStartList)");
    // Fields that do not parse as numbers become 0 instead of rejecting the request; both "x" and
    // the empty third field pass 0.
    QTest::newRow("start list, fields that are not numbers become 0")
        << request("SLM", "x,1,,0,9") << QByteArray("\x01SLR\x02LIST\r\x04")
        << QStringLiteral("startListAnswer(0,1,0,0,ForStartList)");
    QTest::newRow("start list, four fields") << request("SLM", "3,1,2,0") << QByteArray() << none;
    QTest::newRow("start list, six fields")
        << request("SLM", "3,1,2,0,1,1") << QByteArray() << none;

    // IDM takes the number and the gender as two fields and passes the gender as written, here a
    // lower-case m.
    QTest::newRow("competitor, two fields")
        << request("IDM", "42,m")
        << QByteArray("\x01IDR\x02"
                      "0,,,,,\r\x04")
        << QStringLiteral("athleteAnswer(42,m,ForCompetitorId)");
    QTest::newRow("competitor, one field") << request("IDM", "12") << QByteArray() << none;

    QTest::newRow("schedule") << request("SCM", "ignored") << QByteArray("\x01SCR\x02SCHEDULE\x04")
                              << QStringLiteral("scheduleAnswer()");
    // The fourth field is trimmed and lower-cased before the call. SRQ is answered with the code
    // SRP.
    QTest::newRow("schedule request, direction trimmed")
        << request("SRQ", "0,0,0, + ")
        << QByteArray("\x01SRP\x02NOK\x03"
                      "CHK=000002F6\x04")
        << QStringLiteral("scheduleRequestAnswer(0,0,0,'+')");
    QTest::newRow("schedule request, direction lower-cased")
        << request("SRQ", "3,1,2,X")
        << QByteArray("\x01SRP\x02NOK\x03"
                      "CHK=000002F6\x04")
        << QStringLiteral("scheduleRequestAnswer(3,1,2,'x')");
    QTest::newRow("schedule request, three fields")
        << request("SRQ", "3,1,2") << QByteArray() << none;

    // The IRQ body is the gender letter followed directly by the number. The letter is
    // upper-cased, and a number that does not parse becomes 0, as "F4x" shows.
    QTest::newRow("athlete, gender upper-cased")
        << request("IRQ", "m42")
        << QByteArray("\x01IRP\x02"
                      "0,,,,,\r\x03"
                      "CHK=0000031D\x04")
        << QStringLiteral("athleteAnswer(42,M,ForAthleteInfo)");
    QTest::newRow("athlete, number that does not parse")
        << request("IRQ", "F4x")
        << QByteArray("\x01IRP\x02"
                      "0,,,,,\r\x03"
                      "CHK=0000031D\x04")
        << QStringLiteral("athleteAnswer(0,F,ForAthleteInfo)");
    QTest::newRow("athlete, one character") << request("IRQ", "M") << QByteArray() << none;

    // Only the call is checked here; there is never any reply.
    QTest::newRow("next event is never answered")
        << request("NXE", "3,1,2") << QByteArray() << QStringLiteral("nextEventNotice('3,1,2')");
    // ETX does not end the body. It and the trailer after it are passed to the notice as part of
    // the text.
    QTest::newRow("a trailer after ETX stays in the body")
        << QByteArray("\x01NXE\x02"
                      "1,1,1\x03"
                      "CHK=1234\x04")
        << QByteArray() << QStringLiteral("nextEventNotice('1,1,1CHK=1234')");
    // After a second SOH the bytes count as code again, so this is the unknown code "NXE2,3".
    QTest::newRow("a second SOH sends bytes back to the code") << QByteArray("\x01NXE\x02"
                                                                             "1,\x01"
                                                                             "2,3\x04")
                                                               << QByteArray() << none;
    QTest::newRow("unknown command") << request("ABC", "1") << QByteArray() << none;
}

void TestDispatcher::replies()
{
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, reply);
    QFETCH(QString, call);

    RecordingAnswers answers;
    // The third argument replaces the clock, which fixes the date and time reply. The other tests
    // use the two-argument constructor.
    HytekDispatcher dispatcher(answers, answers,
                               [] { return QDateTime(QDate(2015, 8, 5), QTime(14, 3, 7)); });
    const auto result = dispatcher.handle(packet);

    // The reply and the call log are checked separately. A row can therefore expect a call without
    // a reply, as for the next event, or a reply without a call, as for the built-in codes.
    QCOMPARE(result.has_value(), !reply.isEmpty());
    if (result)
        QCOMPARE(hytek::encodeReply(result->code, result->body, result->withChecksum), reply);
    QCOMPARE(answers.calls, call.isEmpty() ? QStringList() : QStringList{call});
    // What the bridge answers without its database must indeed need none.
    if (HytekDispatcher::needsNoOperations(packet))
        QVERIFY2(call.isEmpty(), qPrintable(call));
}

void TestDispatcher::athleteAmbiguity()
{
    RecordingAnswers answers;
    HytekDispatcher dispatcher(answers, answers);

    // When the athlete operation answers "AMB", IRQ replies with the code AMB and an empty body
    // instead of IRP.
    answers.athleteReply = QStringLiteral("AMB");
    auto reply = dispatcher.handle(request("IRQ", "M7"));
    QVERIFY(reply);
    QCOMPARE(hytek::encodeReply(reply->code, reply->body, reply->withChecksum),
             QByteArray("\x01"
                        "AMB\x02\x03"
                        "CHK=000001E9\x04"));

    // Only the athlete request turns "AMB" into its own reply code.
    reply = dispatcher.handle(request("IDM", "7,M"));
    QVERIFY(reply);
    QCOMPARE(reply->code, QStringLiteral("IDR"));
    QCOMPARE(reply->body, QStringLiteral("AMB"));
}

void TestDispatcher::resultsOutcome_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QByteArray>("reply"); // empty: no reply at all
    QTest::addColumn<QString>("call");

    // RFL passes true as the second argument and replies ROK only when the results were stored;
    // otherwise it sends no reply at all. REM passes false and replies OK or NOK.
    QTest::newRow("results from FinishLynx stored: ROK")
        << request("RFL", "a,b") << true
        << QByteArray("\x01ROK\x02\x03"
                      "CHK=00000205\x04")
        << QStringLiteral("processResults('a,b',true)");
    QTest::newRow("results from FinishLynx not stored: no reply")
        << request("RFL", "a,b") << false << QByteArray()
        << QStringLiteral("processResults('a,b',true)");
    QTest::newRow("set results stored: OK")
        << request("REM", "x") << true << QByteArray("\x01RER\x02OK\x04")
        << QStringLiteral("processResults('x',false)");
    QTest::newRow("set results not stored: NOK")
        << request("REM", "x") << false << QByteArray("\x01RER\x02NOK\x04")
        << QStringLiteral("processResults('x',false)");
}

void TestDispatcher::resultsOutcome()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, stored);
    QFETCH(QByteArray, reply);
    QFETCH(QString, call);

    RecordingAnswers answers;
    answers.resultsStored = stored;
    HytekDispatcher dispatcher(answers, answers);
    const auto result = dispatcher.handle(packet);

    QCOMPARE(result.has_value(), !reply.isEmpty());
    if (result)
        QCOMPARE(hytek::encodeReply(result->code, result->body, result->withChecksum), reply);
    // Each row must make exactly one processResults call, whether or not the results were stored.
    QCOMPARE(answers.calls, QStringList{call});
}

void TestDispatcher::latin1OnTheWire_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");

    // Latin-1 letters keep their single byte with the same number, so ü becomes 0xFC.
    QTest::newRow("Latin-1 letters keep their codes") << QStringLiteral("Müller Édith Groß")
                                                      << QByteArray("M\xFCller \xC9"
                                                                    "dith Gro\xDF");
    // A character beyond Latin-1 becomes "?", and a surrogate pair counts as one character, so a
    // single "?" stands for it.
    QTest::newRow("a letter outside Latin-1") << QStringLiteral("Łukasz") << QByteArray("?ukasz");
    QTest::newRow("a character outside the BMP is one question mark")
        << QStringLiteral("a\U0001F3C3b") << QByteArray("a?b");
    // No escaping is done: a carriage return and even SOH in the text reach the wire unchanged.
    QTest::newRow("control bytes pass unchanged")
        << QStringLiteral("1\r2\x01") << QByteArray("1\r2\x01");
}

void TestDispatcher::latin1OnTheWire()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    QCOMPARE(hytek::toWireText(text), wire);
    // A reply without a checksum is SOH, the code, STX, the wire text and EOT, with nothing added
    // between them.
    QCOMPARE(hytek::encodeReply(QStringLiteral("IDR"), text, false),
             QByteArray("\x01IDR\x02") + wire + '\x04');
}

QTEST_GUILESS_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
