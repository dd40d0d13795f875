// The status page's documents, metrics and token check from tables: what each says for a given
// status, and what it must never say.

#include "statuspage/accesstoken.h"
#include "statuspage/reasontext.h"
#include "statuspage/statusdocuments.h"
#include "statuspage/statusmetrics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

namespace {

// Every field this sets is a healthy value: the line is open, the database is known and linked,
// and discovery is off. All other fields keep their defaults. Each row below copies it and changes
// only one or two fields, so that one cause alone decides the overall level.
BridgeStatus allWell()
{
    BridgeStatus status;
    status.lineName = QStringLiteral("/dev/ttyUSB0");
    status.lineOpen = true;
    status.databaseServer = QStringLiteral("10.0.0.5:5432");
    status.databaseName = QStringLiteral("kavelin");
    status.databaseKnown = true;
    status.databaseLinked = true;
    status.discoveryOn = false;
    return status;
}

} // namespace

// QTest runs each slot. A slot with a matching `_data` slot runs once per row of that table and
// reads the row's columns with `QFETCH`.
class TestStatusDocuments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void token_data();
    void token();
    void bearerHeader_data();
    void bearerHeader();
    void levels_data();
    void levels();
    void secretsNeverShown();
    void scriptGivesASilentBridgeFiveSeconds();
    void reasonsAsShown_data();
    void reasonsAsShown();
    void pageEscapesWhatItShows();
    void uptime_data();
    void uptime();
    void metricsCountCodesAndTimes();
    void metricsKeepCodesFew();
};

// The rows cover an exact match, a change in the last byte, a prefix, one extra byte, a change in
// case, and an empty given token. The last row has both tokens empty.
void TestStatusDocuments::token_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("matches");
    QTest::newRow("the same") << QByteArray("s3cret-token") << QByteArray("s3cret-token") << true;
    QTest::newRow("last byte differs")
        << QByteArray("s3cret-tokem") << QByteArray("s3cret-token") << false;
    QTest::newRow("a prefix") << QByteArray("s3cret") << QByteArray("s3cret-token") << false;
    QTest::newRow("a byte more") << QByteArray("s3cret-token!") << QByteArray("s3cret-token")
                                 << false;
    QTest::newRow("case differs") << QByteArray("S3CRET-TOKEN") << QByteArray("s3cret-token")
                                  << false;
    QTest::newRow("nothing given") << QByteArray() << QByteArray("s3cret-token") << false;
    // An empty configured token must match nothing, not even an empty given token. Leaving the
    // token unset therefore never lets a request through.
    QTest::newRow("no token set, none given") << QByteArray() << QByteArray() << false;
}

void TestStatusDocuments::token()
{
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, expected);
    QFETCH(bool, matches);
    QCOMPARE(tokenMatches(given, expected), matches);
}

// Each row gives the request's headers as name and value pairs, plus the token that `bearerToken`
// must pull out of them. An empty expected token means no bearer token was found.
void TestStatusDocuments::bearerHeader_data()
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("token");
    QTest::newRow("bearer") << Headers{{"Authorization", "Bearer abc"}} << QByteArray("abc");
    // The header name and the scheme are matched in any case. Two blanks come before the token and
    // one after it, and the result is still "abc", so blanks around the token are dropped.
    QTest::newRow("names in any case")
        << Headers{{"authorization", "bearer  abc "}} << QByteArray("abc");
    QTest::newRow("basic") << Headers{{"Authorization", "Basic abc"}} << QByteArray();
    // The scheme alone, with nothing after it, yields no token rather than an empty match.
    QTest::newRow("bearer without token") << Headers{{"Authorization", "Bearer "}} << QByteArray();
    QTest::newRow("other header") << Headers{{"X-Token", "abc"}} << QByteArray();
    QTest::newRow("none") << Headers{} << QByteArray();
}

void TestStatusDocuments::bearerHeader()
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    QFETCH(Headers, headers);
    QFETCH(QByteArray, token);
    QCOMPARE(bearerToken(headers), token);
}

// Each row pairs a status with two expectations. The first is the overall level that appears both
// in the JSON and as the banner's class. The second is one table cell that must appear exactly as
// written, with its class and id.
void TestStatusDocuments::levels_data()
{
    QTest::addColumn<BridgeStatus>("status");
    QTest::addColumn<QString>("overall");
    QTest::addColumn<QString>("cell"); // the row as the page shows it

    QTest::newRow("all well") << allWell() << "good"
                              << "<td class=\"good\" id=\"database\">kavelin on 10.0.0.5:5432, "
                                 "linked</td>";
    BridgeStatus waiting = allWell();
    // Waiting journal entries alone raise the level to attention, not to problem. The stored count
    // in the cell stays at 0 because no other field was changed.
    waiting.journalWaiting = 3;
    QTest::newRow("results waiting") << waiting << "attention"
                                     << "<td class=\"attention\" id=\"results\">0 heats stored, 3 "
                                        "waiting</td>";
    BridgeStatus down = allWell();
    // Clearing the link flag makes the level problem. The cell then shows the error text after
    // "unavailable:".
    down.databaseLinked = false;
    down.databaseError = QStringLiteral("could not connect to server");
    QTest::newRow("database down")
        << down << "problem"
        << "<td class=\"problem\" id=\"database\">kavelin on 10.0.0.5:5432, unavailable: could "
           "not connect to server</td>";
    BridgeStatus lineDown = allWell();
    lineDown.lineOpen = false;
    lineDown.lineDetail = QStringLiteral("No such file or directory");
    QTest::newRow("line down")
        << lineDown << "problem"
        << "<td class=\"problem\" id=\"line\">/dev/ttyUSB0 down: No such file or directory</td>";
    BridgeStatus folder = allWell();
    // A file problem counts only because `filesOn` is set as well. The cell shows the problem text
    // as given.
    folder.filesOn = true;
    folder.filesProblem = QStringLiteral("input folder /mnt/in: the folder does not exist");
    QTest::newRow("folder missing")
        << folder << "problem"
        << "<td class=\"problem\" id=\"files\">input folder /mnt/in: the folder does not "
           "exist</td>";
}

void TestStatusDocuments::levels()
{
    QFETCH(BridgeStatus, status);
    QFETCH(QString, overall);
    QFETCH(QString, cell);
    // Only the status is filled in; every other fact keeps its default. The page is built with an
    // empty journal reading.
    StatusFacts facts;
    facts.status = status;
    QCOMPARE(statusJson(facts).value(QStringLiteral("overall")).toString(), overall);
    const QString page = QString::fromUtf8(statusPageHtml(facts, {}));
    QVERIFY2(page.contains(cell), qPrintable(page));
    // The banner's class is the same word as the JSON's overall level, so this check ties the page
    // and the JSON together.
    QVERIFY(page.contains(QStringLiteral("<p class=\"banner %1\" id=\"overall\">").arg(overall)));
}

// The secret appears both in the status's database error and in a journal entry's reason. Both are
// passed through `withoutSecrets` before anything is rendered.
void TestStatusDocuments::secretsNeverShown()
{
    BridgeStatus status = allWell();
    status.databaseLinked = false;
    status.databaseError = QStringLiteral("password authentication failed (password=pl4ce-h0lder)");
    JournalReading reading;
    JournalEntry entry;
    entry.time = QStringLiteral("2025-06-14T10:23:45.120+02:00");
    entry.code = QStringLiteral("RFL");
    entry.reason = QStringLiteral("meet database unavailable: pl4ce-h0lder refused");
    // The body holds a results line. Neither the page nor the JSON may show any part of it.
    entry.body = QStringLiteral("1,1,1,100m\r1,020,1,Dubois,Chlo\u00e9,Club,10.23");
    reading.entries << entry;
    // Next to the real secret, the list holds an empty entry and a two-letter entry. The call must
    // accept both; the checks below look only at the real secret.
    const QStringList secrets{QStringLiteral("pl4ce-h0lder"), QString(), QStringLiteral("ab")};

    StatusFacts facts;
    facts.status = withoutSecrets(status, secrets);
    const JournalReading shown = withoutSecrets(reading, secrets);
    const QByteArray page = statusPageHtml(facts, shown);
    // The status JSON and the journal JSON are joined into one text, so a single loop checks the
    // page and both documents.
    const QByteArray json =
        QJsonDocument(statusJson(facts)).toJson() + QJsonDocument(journalJson(shown, {})).toJson();
    for (const QByteArray &text : {page, json}) {
        QVERIFY(!text.contains("pl4ce-h0lder"));
        // Withheld as a whole: no part of the text around the secret tells what it was.
        QVERIFY(text.contains(withheldText().toUtf8()));
        // Nor the bodies: the athletes' names and times.
        QVERIFY(!text.contains("Dubois"));
    }
}

// Only one `fetch(` may appear in the script. That way the single abort timer and the "no answer"
// message cover every request the page makes.
void TestStatusDocuments::scriptGivesASilentBridgeFiveSeconds()
{
    // Every fetch of the script is cut after 5 s, and the page then says since when the bridge
    // has been silent; none is left to wait without a limit.
    const QByteArray script = statusPageScript();
    QCOMPARE(script.count("fetch("), 1);
    QVERIFY(script.contains("setTimeout(function () { controller.abort(); }, 5000)"));
    QVERIFY(script.contains("'No answer from the bridge since ' + clock(lastAnswer)"));
}

// Each row gives a raw journal reason and the text the page must show for it. The secrets passed
// are "s3cret" and an empty string.
void TestStatusDocuments::reasonsAsShown_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");

    // A reason longer than 200 characters keeps its first 200 and gains a U+2026 ellipsis. A
    // 5000-character reason therefore shows as 200 "x" followed by "…".
    const QString cut = QString(200, u'x') + QChar(0x2026);
    QTest::newRow("the bridge's own words stay")
        << "heat not found: event 3, round 1, heat 2 in competition 2"
        << "heat not found: event 3, round 1, heat 2 in competition 2";
    // Everything from the first newline on is dropped. The SQLSTATE note on the first line stays.
    QTest::newRow("the database's detail and context are left out")
        << "line 1 (bib 20): photofinishresult failed: boom (SQLSTATE P0001)\nCONTEXT: PL/pgSQL"
        << "line 1 (bib 20): photofinishresult failed: boom (SQLSTATE P0001)";
    // Text between single or double quotes may come from the input. It is replaced by an ellipsis
    // while the quote marks stay.
    QTest::newRow("a wind text of an older journal is left out")
        << "wind text 'applumber' is not a number, stored without wind"
        << QStringLiteral("wind text '\u2026' is not a number, stored without wind");
    QTest::newRow("a name the database quotes is left out")
        << "line 2 (bib 21): photofinishresult failed: invalid input: \"Dubois\" (SQLSTATE 22P02)"
        << QStringLiteral("line 2 (bib 21): photofinishresult failed: invalid input: "
                          "\"\u2026\" (SQLSTATE 22P02)");
    // An apostrophe between letters does not start a quoted span, so this text passes through
    // unchanged.
    QTest::newRow("an apostrophe in a word opens no quote") << "the bridge's journal"
                                                            << "the bridge's journal";
    // A quote with no closing mark hides everything to the end of the reason, and a closing quote
    // is added.
    QTest::newRow("an unclosed quote runs to the end")
        << "wind text 'abc" << QStringLiteral("wind text '\u2026'");
    // Bidirectional controls, isolates, zero-width characters and control characters such as BEL
    // are each replaced by U+FFFD. Their position stays visible while their effect is removed.
    QTest::newRow("right-to-left override neutralised")
        << QStringLiteral("heat 1 \u202Etxet desrever")
        << QStringLiteral("heat 1 \uFFFDtxet desrever");
    QTest::newRow("isolates and zero widths neutralised")
        << QStringLiteral("a\u2067b\u200Bc\u0007d") << QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd");
    QTest::newRow("200 characters stay whole") << QString(200, u'x') << QString(200, u'x');
    QTest::newRow("a longer one is cut") << QString(5000, u'x') << cut;
    // The secret sits inside a longer word, yet the whole reason becomes `withheldText()`, not
    // just the secret.
    QTest::newRow("a secret withholds the whole reason")
        << "meet database unavailable: ap-s3cret-ber" << withheldText();
    // Quote blanking would hide this secret anyway, but the secret check still withholds the whole
    // reason.
    QTest::newRow("a secret inside quotes withholds it too")
        << "wind text 'aps3cret' is not a number" << withheldText();
}

void TestStatusDocuments::reasonsAsShown()
{
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    // Several rows expect their text unchanged even though an empty string is passed as a secret.
    // So an empty secret matches nothing.
    QCOMPARE(shownReason(reason, {QStringLiteral("s3cret"), QString()}), shown);
}

// Markup is placed in the line name, the entry's time and the reason. `resendAllowed` is set, and
// the page shows the entry's time inside a `value` attribute, which the last check reads.
void TestStatusDocuments::pageEscapesWhatItShows()
{
    StatusFacts facts;
    facts.status = allWell();
    facts.status.lineName = QStringLiteral("<img src=x onerror=alert(1)>");
    facts.resendAllowed = true;
    JournalReading reading;
    JournalEntry entry;
    entry.time = QStringLiteral("\"><script>alert(2)</script>");
    entry.code = QStringLiteral("RFL");
    entry.reason = QStringLiteral("heat not found: <b>&</b>");
    reading.entries << entry;
    const QByteArray page = statusPageHtml(facts, reading);
    QVERIFY(!page.contains("<img"));
    QVERIFY(!page.contains("<script>alert"));
    QVERIFY(!page.contains("<b>"));
    // The reason has no quotes, so it reaches the page whole and only HTML-escaped: `<b>&</b>`
    // becomes `&lt;b&gt;&amp;&lt;/b&gt;`.
    QVERIFY(page.contains("heat not found: &lt;b&gt;&amp;&lt;/b&gt;"));
    // Inside the attribute the leading double quote becomes `&quot;`, so it cannot close the
    // value.
    QVERIFY(page.contains("value=\"&quot;&gt;&lt;script&gt;"));
}

// Each row pairs a count of seconds with the text `uptimeText` must give for it. The text always
// uses the two largest units, and the second unit is zero-padded to two digits. Smaller units are
// dropped rather than rounded: 3 days, 2 hours and 59 seconds shows as "3 d 02 h".
void TestStatusDocuments::uptime_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("just started") << qint64(0) << "0 s";
    QTest::newRow("last second of the first minute") << qint64(59) << "59 s";
    QTest::newRow("a minute") << qint64(60) << "1 min 00 s";
    QTest::newRow("last second of the first hour") << qint64(3599) << "59 min 59 s";
    QTest::newRow("an hour") << qint64(3600) << "1 h 00 min";
    QTest::newRow("a meet day") << qint64(9 * 3600 + 5 * 60) << "9 h 05 min";
    QTest::newRow("a day") << qint64(86400) << "1 d 00 h";
    QTest::newRow("three days") << qint64(3 * 86400 + 2 * 3600 + 59) << "3 d 02 h";
}

void TestStatusDocuments::uptime()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(uptimeText(seconds), text);
}

// The answer times are 4, 5 and 3001 ms. The 4 and 5 ms answers fall in the 0.005 s bucket,
// because the bound itself counts. The 3001 ms answer passes the 3 s bound and lands in the 5 s
// bucket. Buckets are cumulative, so +Inf holds 3. The sum is 3010 ms, or 3.01 s.
void TestStatusDocuments::metricsCountCodesAndTimes()
{
    StatusMetrics metrics;
    metrics.requestAnswered(QStringLiteral("SLM"), 4);
    metrics.requestAnswered(QStringLiteral("SLM"), 5);    // on a bucket's bound: in it
    metrics.requestAnswered(QStringLiteral("RFL"), 3001); // past the time-out's bucket
    // The first handled result counts 1 stored and the second 1 journalled. The resend of 2 brings
    // the stored total to 3.
    metrics.resultsHandled(true, false);
    metrics.resultsHandled(false, true);
    metrics.journalResent(2);
    BridgeStatus status = allWell();
    status.journalWaiting = 1;
    // The 42 is reported as `uptime_seconds`. The waiting, line and database gauges come from the
    // status passed in, not from calls on `metrics`.
    const QByteArray text = metrics.text(status, 42);
    for (const char *sample : {
             "hytekbridge_requests_answered_total{code=\"SLM\"} 2\n",
             "hytekbridge_requests_answered_total{code=\"RFL\"} 1\n",
             "hytekbridge_answer_seconds_bucket{le=\"0.005\"} 2\n",
             "hytekbridge_answer_seconds_bucket{le=\"3\"} 2\n",
             "hytekbridge_answer_seconds_bucket{le=\"5\"} 3\n",
             "hytekbridge_answer_seconds_bucket{le=\"+Inf\"} 3\n",
             "hytekbridge_answer_seconds_sum 3.01\n",
             "hytekbridge_answer_seconds_count 3\n",
             "hytekbridge_results_stored_total 3\n",
             "hytekbridge_results_journalled_total 1\n",
             "hytekbridge_journal_waiting 1\n",
             "hytekbridge_line_up 1\n",
             "hytekbridge_database_up 1\n",
             "hytekbridge_uptime_seconds 42\n",
             "hytekbridge_build_info{build=\"201508121\"} 1\n",
         })
        QVERIFY2(text.contains(sample), sample);
    // Every line is a comment or a sample: name, optional labels, a value.
    const QList<QByteArray> lines = text.split('\n');
    // A sample line is a lowercase name, at most one label, a blank and a number. The label's
    // value may not hold a quote, a backslash or a newline.
    const QRegularExpression sample(
        QStringLiteral("^[a-z_]+(\\{[a-z]+=\"[^\"\\\\\\n]*\"\\})? [0-9.e+-]+$"));
    for (const QByteArray &line : lines) {
        if (!line.isEmpty() && !line.startsWith('#'))
            QVERIFY2(sample.match(QString::fromLatin1(line)).hasMatch(), line.constData());
    }
}

// The first code carries a quote and a brace. After it come 100 distinct codes, far more than
// `kMaxCodes`.
void TestStatusDocuments::metricsKeepCodesFew()
{
    StatusMetrics metrics;
    // Codes a confused or hostile peer might send: never a label of their own beyond the first
    // kMaxCodes, never a quote that breaks the format.
    metrics.requestAnswered(QStringLiteral("A\"}"), 1);
    for (int i = 0; i < 100; ++i)
        metrics.requestAnswered(
            QStringLiteral("Q%1").arg(QChar(u'A' + i % 26)) + QChar(u'A' + i / 26), 1);
    const QByteArray text = metrics.text(allWell(), 0);
    // Exactly `kMaxCodes` labelled lines plus one "other" line may appear, however many distinct
    // codes were counted.
    QCOMPARE(text.count("hytekbridge_requests_answered_total{"), StatusMetrics::kMaxCodes + 1);
    QVERIFY(text.contains("hytekbridge_requests_answered_total{code=\"other\"} "));
    QVERIFY(!text.contains("code=\"A\"}"));
}

QTEST_GUILESS_MAIN(TestStatusDocuments)
#include "tst_statusdocuments.moc"
