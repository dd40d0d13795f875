// The real hytekbridge program serving its status page (--status-listen) to real HTTP clients:
// the page, its JSON and metrics, a resend with and without the token storing rows in the real
// meet database, hostile clients while the line is answered, and the page in a headless Chromium
// with all well and with the database stopped. This test runs inside a network namespace of its
// own (tests/support/in-netns.sh) with its own PostgreSQL cluster there.

#include "journal/journalreader.h"
#include "journal/resultsjournal.h"
#include "support/bridgeline.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"
#include "support/privatenetwork.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <list>

namespace {

constexpr quint16 kPagePort = 18080;
const QByteArray kToken = "finish-line-7c1e2d";

QString rflBody(int event, const char *time)
{
    return QStringLiteral("%1,1,1,100m Women,+0.3m/s,,\r1,020,1,A,B,C,%2\r2,021,2,D,E,F,11.40")
        .arg(event)
        .arg(QLatin1String(time));
}

struct HttpReply
{
    int status = -1; // -1: closed without an answer
    QByteArray head;
    QByteArray body;

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    bool hasHeader(const QByteArray &line) const
    {
        return head.toLower().contains(QByteArray(QByteArray("\r\n") + line.toLower()));
    }
};

// Reads one answer from the socket: the head, then the body as long as Content-Length says, or
// until the server closes.
HttpReply readReply(QTcpSocket &socket, int timeoutMs)
{
    HttpReply reply;
    QByteArray bytes;
    QDeadlineTimer deadline(timeoutMs);
    qsizetype headEnd = -1;
    qint64 length = -1;
    while (!deadline.hasExpired()) {
        bytes += socket.readAll();
        if (headEnd < 0 && (headEnd = bytes.indexOf("\r\n\r\n")) >= 0) {
            reply.head = bytes.left(headEnd);
            const QList<QByteArray> lines = reply.head.split('\n');
            reply.status = lines.value(0).split(' ').value(1).toInt();
            for (const QByteArray &line : lines) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
        }
        if (headEnd >= 0 && length >= 0 && bytes.size() - headEnd - 4 >= length)
            break;
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 200)));
    }
    if (headEnd >= 0)
        reply.body = bytes.mid(headEnd + 4, length >= 0 ? length : -1);
    return reply;
}

// from: the client's own address on the loopback (127.0.0.2 and on are other machines to the
// page); empty: 127.0.0.1.
HttpReply ask(const QByteArray &raw, int timeoutMs = 10000, const QString &from = {})
{
    QTcpSocket socket;
    if (!from.isEmpty() && !socket.bind(QHostAddress(from)))
        return {};
    socket.connectToHost(QStringLiteral("127.0.0.1"), kPagePort);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(raw);
    socket.waitForBytesWritten(5000);
    return readReply(socket, timeoutMs);
}

HttpReply get(const QByteArray &path)
{
    return ask("GET " + path + " HTTP/1.1\r\nHost: bridge\r\nConnection: close\r\n\r\n");
}

HttpReply post(const QByteArray &path, const QByteArray &body, const QByteArray &headers = {},
               const QString &from = {})
{
    return ask("POST " + path + " HTTP/1.1\r\nHost: bridge\r\nConnection: close\r\n" + headers +
                   "Content-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body,
               10000, from);
}

// A connection that says nothing, from the address given.
bool connectSilently(QTcpSocket &socket, const QString &from)
{
    if (!socket.bind(QHostAddress(from)))
        return false;
    socket.connectToHost(QStringLiteral("127.0.0.1"), kPagePort);
    return socket.waitForConnected(5000);
}

QByteArray bearer(const QByteArray &token)
{
    return "Authorization: Bearer " + token + "\r\n";
}

} // namespace

class TestStatusPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void pageAndDataShowTheStatus();
    void resendRefusedWithoutTheToken_data();
    void resendRefusedWithoutTheToken();
    void resendWithTheTokenStoresTheHeats();
    void wrongTokensSlowOnlyTheirAddress();
    void hostileRequestsWhileTheLineIsAnswered_data();
    void hostileRequestsWhileTheLineIsAnswered();
    void slowClientIsGivenUp();
    void silentConnectionsGiveWayToTheOfficial();
    void oneAddressGetsAFewConnections();
    void browserShowsAllWell();
    void browserShowsTheDatabaseStoppedAndEntriesWaiting();
    void readOnlyWithoutAToken();

private:
    QString server() const { return QStringLiteral("%1:%2").arg(env.host).arg(env.port); }
    void pingAnswered();
    QList<JournalEntry> waiting() const;
    void screenshot(const QString &name);

    OwnMeetServer meetServer;
    MeetDbEnv env;
    QTemporaryDir dir;
    QString journalPath;
    BridgeLine bridge;
};

void TestStatusPage::initTestCase()
{
    QString why;
    if (!inPrivateNetworkNamespace(&why))
        QSKIP(qPrintable(why));
    if (!meetServer.start())
        QSKIP("could not start a PostgreSQL cluster in this namespace");
    env = meetServer.env();
    QVERIFY2(env.isAvailable(), qPrintable(env.why));
    QVERIFY(dir.isValid());
    QVERIFY2(bridge.isValid(), "no pseudo-terminal available");

    // Two bodies journalled while the database was away, both storable in competition 2.
    journalPath = dir.filePath(QStringLiteral("journal.txt"));
    ResultsJournal journal(journalPath);
    const QDateTime when = QDateTime::currentDateTime().addSecs(-600);
    QVERIFY(journal.append(QStringLiteral("RFL"),
                           QStringLiteral("meet database unavailable: could not connect"),
                           rflBody(1, "11.61"), when));
    QVERIFY(journal.append(QStringLiteral("RFL"),
                           QStringLiteral("meet database unavailable: could not connect"),
                           rflBody(1, "11.62"), when.addMSecs(1)));

    // The token only in the settings file; the address on the command line.
    const QString settings = dir.filePath(QStringLiteral("hytekbridge.ini"));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The name the test's requests give as their Host, as the meet's DNS would give the bridge.
    file.write("[status]\ntoken=" + kToken + "\nhosts=bridge\n");
    file.close();

    QProcessEnvironment environment = env.bridgeLogin();
    environment.insert(QStringLiteral("HYTEKBRIDGE_CONFIG"), settings);
    BridgeLine::Launch launch(
        QStringLiteral(HYTEKBRIDGE_PATH),
        {QStringLiteral("--headless"), QStringLiteral("--no-discovery"),
         QStringLiteral("--database"), server(), QStringLiteral("--competition"),
         QStringLiteral("2"), QStringLiteral("--results-journal"), journalPath,
         QStringLiteral("--status-listen"), QStringLiteral("127.0.0.1:%1").arg(kPagePort)},
        BridgeLine::Network::Shared, environment);
    launch.logFile = dir.filePath(QStringLiteral("bridge.log"));
    QVERIFY(bridge.start(launch));
    QTRY_COMPARE_WITH_TIMEOUT(get("/status.json").status, 200, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(get("/status.json")
                                  .json()
                                  .value(QStringLiteral("database"))
                                  .toObject()
                                  .value(QStringLiteral("state")),
                              QJsonValue(QStringLiteral("linked")), 10000);
}

void TestStatusPage::cleanupTestCase()
{
    bridge.stop();
    meetServer.stop();
}

void TestStatusPage::pingAnswered()
{
    // The line's own time-out is 3 s: the timing software must never wait longer.
    const BridgeLine::Exchange ping = bridge.timedExchange(kPing, 3000);
    QVERIFY2(ping.answered, "the line did not answer within its time-out");
    QCOMPARE(ping.reply, kPingReply);
}

QList<JournalEntry> TestStatusPage::waiting() const
{
    QList<JournalEntry> entries = readResultsJournal(journalPath).entries;
    entries.removeIf([](const JournalEntry &entry) { return !entry.isWaiting(); });
    return entries;
}

void TestStatusPage::pageAndDataShowTheStatus()
{
    pingAnswered();

    const HttpReply page = get("/");
    QCOMPARE(page.status, 200);
    QVERIFY(page.hasHeader("Content-Type: text/html; charset=utf-8"));
    QVERIFY(page.hasHeader("Cache-Control: no-store"));
    QVERIFY(page.hasHeader("Content-Security-Policy: default-src 'none'"));
    const QString html = QString::fromUtf8(page.body);
    const QString line = bridge.line().slaveName();
    QVERIFY2(
        html.contains(QStringLiteral("<td class=\"good\" id=\"line\">%1 open, HFL at ").arg(line)),
        qPrintable(html));
    QVERIFY2(html.contains(QStringLiteral("<td class=\"good\" id=\"database\">%1 on %2, linked")
                               .arg(env.database, server())),
             qPrintable(html));
    QVERIFY(html.contains(QLatin1String("<td class=\"attention\" id=\"results\">0 heats stored, "
                                        "2 waiting</td>")));
    QVERIFY(html.contains(QLatin1String("2 results tables wait to be stored.")));
    QVERIFY(html.contains(QLatin1String("meet database unavailable: could not connect")));
    QVERIFY(html.contains(QLatin1String("build 201508121")));
    QVERIFY(html.contains(QLatin1String("id=\"resend-form\"")));
    QCOMPARE(get("/page.js").status, 200);

    const QJsonObject status = get("/status.json").json();
    QCOMPARE(status.value(QStringLiteral("build")).toInteger(), 201508121);
    QCOMPARE(status.value(QStringLiteral("overall")).toString(), QStringLiteral("attention"));
    const QJsonObject lineObject = status.value(QStringLiteral("line")).toObject();
    QCOMPARE(lineObject.value(QStringLiteral("name")).toString(), line);
    QCOMPARE(lineObject.value(QStringLiteral("open")).toBool(), true);
    QCOMPARE(lineObject.value(QStringLiteral("lastRequest"))
                 .toObject()
                 .value(QStringLiteral("code"))
                 .toString(),
             QStringLiteral("HFL"));
    QCOMPARE(status.value(QStringLiteral("results"))
                 .toObject()
                 .value(QStringLiteral("journalWaiting"))
                 .toInt(),
             2);
    QCOMPARE(status.value(QStringLiteral("discovery")).toObject().value(QStringLiteral("on")),
             QJsonValue(false));
    QCOMPARE(status.value(QStringLiteral("resendAllowed")).toBool(), true);

    const QJsonObject journal = get("/journal.json").json();
    QCOMPARE(journal.value(QStringLiteral("waiting")).toInt(), 2);
    const QJsonArray entries = journal.value(QStringLiteral("entries")).toArray();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).toObject().value(QStringLiteral("key")).toString(),
             waiting().at(0).key());
    QCOMPARE(entries.at(0).toObject().value(QStringLiteral("event")).toInt(), 1);
    // The event's name from the body's header, beside its numbers.
    QVERIFY(!waiting().at(0).eventName.isEmpty());
    QCOMPARE(entries.at(0).toObject().value(QStringLiteral("eventName")).toString(),
             waiting().at(0).eventName);
    QCOMPARE(entries.at(0).toObject().value(QStringLiteral("state")).toString(),
             QStringLiteral("waiting"));

    const HttpReply metrics = get("/metrics");
    QCOMPARE(metrics.status, 200);
    QVERIFY(metrics.hasHeader("Content-Type: text/plain; version=0.0.4"));
    for (const char *sample :
         {"\nhytekbridge_line_up 1\n", "\nhytekbridge_database_up 1\n",
          "\nhytekbridge_journal_waiting 2\n",
          "\nhytekbridge_requests_answered_total{code=\"HFL\"} ",
          "\nhytekbridge_answer_seconds_bucket{le=\"+Inf\"} ",
          "\nhytekbridge_answer_seconds_count ", "\nhytekbridge_results_stored_total 0\n",
          "\nhytekbridge_results_journalled_total 0\n",
          "\n# TYPE hytekbridge_answer_seconds histogram\n"})
        QVERIFY2(metrics.body.contains(sample), sample);

    // Neither the database's password nor the token is ever served.
    for (const QByteArray &path : {QByteArray("/"), QByteArray("/status.json"),
                                   QByteArray("/journal.json"), QByteArray("/metrics")}) {
        const QByteArray body = get(path).body;
        QVERIFY2(!body.contains(env.password.toUtf8()), path.constData());
        QVERIFY2(!body.contains(kToken), path.constData());
    }
}

void TestStatusPage::resendRefusedWithoutTheToken_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::newRow("no token") << QByteArray();
    QTest::newRow("wrong token") << bearer("finish-line-7c1e2e");
    QTest::newRow("token with a byte more") << bearer(kToken + "x");
    QTest::newRow("token cut short") << bearer(kToken.chopped(1));
    QTest::newRow("empty token") << QByteArray("Authorization: Bearer \r\n");
    QTest::newRow("token under another scheme")
        << QByteArray("Authorization: Basic " + kToken + "\r\n");
    QTest::newRow("token in another header") << QByteArray("X-Token: " + kToken + "\r\n");
}

void TestStatusPage::resendRefusedWithoutTheToken()
{
    QFETCH(QByteArray, headers);
    // Each row from an address of its own: the rows are not guesses of one client.
    static int client = 100;
    const HttpReply reply =
        post("/journal/resend", "{}", headers, QStringLiteral("127.0.0.%1").arg(client++));
    QCOMPARE(reply.status, 401);
    QVERIFY(reply.hasHeader("WWW-Authenticate: Bearer"));
    // Nothing was sent: both still wait.
    pingAnswered();
    QCOMPARE(waiting().size(), 2);
}

void TestStatusPage::resendWithTheTokenStoresTheHeats()
{
    std::unique_ptr<MeetDatabase> db = env.openDatabase();
    QVERIFY(db);
    const qint64 before = lastLogId(*db);
    const auto storedSeconds = [&] {
        QStringList seconds;
        const SqlResult rows = db->run(
            QStringLiteral("SELECT l.seconds::text FROM function_call_log l WHERE l.id > $1 "
                           "AND l.fn = 'photofinishresult' ORDER BY l.id"),
            {before});
        for (const QVariantList &row : rows.rows)
            seconds << row.at(0).toString();
        return seconds;
    };

    // The first entry, chosen by its key.
    const QString first = waiting().at(0).key();
    HttpReply reply = post("/journal/resend",
                           QJsonDocument(QJsonObject{{QStringLiteral("keys"), QJsonArray{first}}})
                               .toJson(QJsonDocument::Compact),
                           bearer(kToken));
    QCOMPARE(reply.status, 202);
    QTRY_COMPARE_WITH_TIMEOUT(get("/journal.json").json().value(QStringLiteral("waiting")).toInt(),
                              1, 10000);
    QCOMPARE(storedSeconds(), (QStringList{QStringLiteral("11.61"), QStringLiteral("11.4")}));

    // Then all that still wait.
    reply = post("/journal/resend", "{}", bearer(kToken));
    QCOMPARE(reply.status, 202);
    QTRY_COMPARE_WITH_TIMEOUT(get("/journal.json").json().value(QStringLiteral("waiting")).toInt(),
                              0, 10000);
    QCOMPARE(storedSeconds(), (QStringList{QStringLiteral("11.61"), QStringLiteral("11.4"),
                                           QStringLiteral("11.62"), QStringLiteral("11.4")}));
    QCOMPARE(waiting().size(), 0);

    // The page and the data follow, as the window's block would.
    QTRY_VERIFY_WITH_TIMEOUT(get("/").body.contains("id=\"last-resend\">Last resend from this "
                                                    "page: "),
                             10000);
    const QJsonObject results =
        get("/status.json").json().value(QStringLiteral("results")).toObject();
    QCOMPARE(results.value(QStringLiteral("heatsStored")).toInt(), 2);
    QCOMPARE(results.value(QStringLiteral("journalWaiting")).toInt(), 0);
    QVERIFY(get("/metrics").body.contains("\nhytekbridge_results_stored_total 2\n"));
    pingAnswered();
}

void TestStatusPage::wrongTokensSlowOnlyTheirAddress()
{
    const QString guesser = QStringLiteral("127.0.0.66");
    const QString official = QStringLiteral("127.0.0.7");
    // A few typos are answered as such; then the guesser waits, told for how long.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(
            post("/journal/resend", "{}", bearer("guess-" + QByteArray::number(i)), guesser).status,
            401);
    HttpReply reply = post("/journal/resend", "{}", bearer("guess-6"), guesser);
    QCOMPARE(reply.status, 429);
    QVERIFY(reply.hasHeader("Retry-After: "));
    // Even the right token waits from there, but the official's address is not slowed at all.
    QCOMPARE(post("/journal/resend", "{}", bearer(kToken), guesser).status, 429);
    QCOMPARE(post("/journal/resend", "{}", bearer(kToken), official).status, 202);
    pingAnswered();
    // One line per cause and minute in the log, not one per guess: the wrong tokens of this test
    // and of the refusals before it (a minute or two apart at most) take no more than three.
    QFile log(dir.filePath(QStringLiteral("bridge.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.count("refused a resend without the right token") <= 3);
    QCOMPARE(text.count("refused a resend without checking its token"), 1);
}

void TestStatusPage::hostileRequestsWhileTheLineIsAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<int>>("answers"); // -1: closed without an answer

    const auto row = [](const char *name, const QByteArray &bytes, const QList<int> &answers) {
        QTest::newRow(name) << bytes << answers;
    };
    const QByteArray end = "Host: bridge\r\nConnection: close\r\n\r\n";
    const QByteArray token = bearer(kToken);
    row("unknown path", "GET /admin HTTP/1.1\r\n" + end, {404});
    row("path climbing out", "GET /../../etc/passwd HTTP/1.1\r\n" + end, {404});
    row("DELETE the page", "DELETE / HTTP/1.1\r\n" + end, {405});
    row("GET the resend", "GET /journal/resend HTTP/1.1\r\n" + end, {405});
    row("POST to the status", "POST /status.json HTTP/1.1\r\nContent-Length: 0\r\n" + end, {405});
    row("a method HTTP does not know", "BREW / HTTP/1.1\r\n" + end, {405, 400, -1});
    row("not HTTP at all",
        QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n", 22), {400, -1});
    row("header line of 20 KiB",
        "GET / HTTP/1.1\r\nX-Pad: " + QByteArray(20 * 1024, 'a') + "\r\n" + end, {413, -1});
    row("header just over the limit",
        "GET / HTTP/1.1\r\nX-Pad: " + QByteArray(16 * 1024, 'a') + "\r\n" + end, {413, -1});
    row("body of 1 MiB",
        "POST /journal/resend HTTP/1.1\r\nContent-Length: 1048576\r\n" + token + end +
            QByteArray(1024 * 1024, '{'),
        {413, -1});
    row("resend body that is not JSON",
        "POST /journal/resend HTTP/1.1\r\nContent-Length: 5\r\n" + token + end + "keys!", {400});
    row("resend keys that are not texts",
        "POST /journal/resend HTTP/1.1\r\nContent-Length: 14\r\n" + token + end +
            "{\"keys\":[1,2]}",
        {400});
    row("resend of no keys at all",
        "POST /journal/resend HTTP/1.1\r\nContent-Length: 11\r\n" + token + end + "{\"keys\":[]}",
        {400});
    row("script in the path", "GET /<script>alert(1)</script> HTTP/1.1\r\n" + end, {404, 400, -1});
    // Requests whose end is in doubt, each with a request hidden behind it that must never run.
    const QByteArray hidden =
        "POST /journal/resend HTTP/1.1\r\n" + token + "Host: bridge\r\nContent-Length: 2\r\n\r\n{}";
    row("Content-Length beside chunked",
        "POST /journal/resend HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n" +
            end + "0\r\n\r\n" + hidden,
        {400});
    row("two Content-Lengths",
        "POST /journal/resend HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: " +
            QByteArray::number(hidden.size() + 2) + "\r\n" + end + "{}" + hidden,
        {400});
    row("a body on a GET",
        "GET /status.json HTTP/1.1\r\nContent-Length: " + QByteArray::number(hidden.size()) +
            "\r\n" + end + hidden,
        {400});
    row("a negative Content-Length",
        "POST /journal/resend HTTP/1.1\r\nContent-Length: -1\r\n" + token + end, {400});
    row("an absurd Content-Length",
        "POST /journal/resend HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n" + token + end,
        {400});
    row("HTTP/1.1 without Host", "GET /status.json HTTP/1.1\r\nConnection: close\r\n\r\n", {400});
    row("a Host another site points here (DNS rebinding)",
        "GET /journal.json HTTP/1.1\r\nHost: rebound.example\r\nConnection: close\r\n\r\n", {421});
}

void TestStatusPage::hostileRequestsWhileTheLineIsAnswered()
{
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, answers);

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), kPagePort);
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    // The line is answered while the page deals with it.
    pingAnswered();
    const HttpReply reply = readReply(socket, 15000);
    QVERIFY2(answers.contains(reply.status),
             qPrintable(QStringLiteral("answered %1: %2")
                            .arg(reply.status)
                            .arg(QString::fromUtf8(reply.head + "\n" + reply.body))));
    if (reply.status >= 0)
        QVERIFY(!reply.body.contains("<script>"));
    pingAnswered();
    QCOMPARE(get("/status.json").status, 200);
}

void TestStatusPage::slowClientIsGivenUp()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), kPagePort);
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET / HTTP/1.1\r\nHost: bri");
    QVERIFY(socket.waitForBytesWritten(5000));
    QElapsedTimer since;
    since.start();
    // A request not complete in 10 s is answered with 408 and closed; the line is answered
    // throughout.
    HttpReply reply;
    while (reply.status < 0 && since.elapsed() < 20000) {
        pingAnswered();
        reply = readReply(socket, 1000);
    }
    QCOMPARE(reply.status, 408);
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
}

void TestStatusPage::silentConnectionsGiveWayToTheOfficial()
{
    // 40 connections that never say a word, two from each of 20 machines: more than the page
    // serves at once. Those quiet longest make room for newer ones, and for the official.
    std::list<QTcpSocket> silent;
    for (int i = 0; i < 40; ++i)
        QVERIFY(
            connectSilently(silent.emplace_back(), QStringLiteral("127.0.0.%1").arg(2 + i / 2)));
    const HttpReply reply = get("/status.json");
    QCOMPARE(reply.status, 200);
    pingAnswered();
    // Those beyond the page's 16 were closed to make room, without an answer: none got a 503.
    const auto closedNow = [&silent] {
        int closed = 0;
        for (QTcpSocket &socket : silent) {
            socket.waitForReadyRead(0);
            closed += socket.state() == QAbstractSocket::UnconnectedState ? 1 : 0;
        }
        return closed;
    };
    QTRY_VERIFY_WITH_TIMEOUT(closedNow() >= 40 - 16, 10000);
    // Closed without a word; only connections that came faster than room was made are told 503.
    for (QTcpSocket &socket : silent) {
        const QByteArray said = socket.readAll();
        QVERIFY2(said.isEmpty() || said.startsWith("HTTP/1.1 503 "), said.constData());
    }
    silent.clear();
    QTRY_COMPARE_WITH_TIMEOUT(get("/status.json").status, 200, 10000);
}

void TestStatusPage::oneAddressGetsAFewConnections()
{
    // A single machine's 12 connections: a few are taken in, the rest refused at once.
    std::list<QTcpSocket> held;
    int refused = 0;
    for (int i = 0; i < 12; ++i) {
        QTcpSocket &socket = held.emplace_back();
        QVERIFY(connectSilently(socket, QStringLiteral("127.0.0.77")));
    }
    for (QTcpSocket &socket : held) {
        const HttpReply reply = readReply(socket, 2000);
        refused += reply.status == 503 ? 1 : 0;
    }
    QCOMPARE(refused, 12 - 4);
    // Another address is served meanwhile, and the line answered.
    QCOMPARE(ask("GET /status.json HTTP/1.1\r\nHost: bridge\r\nConnection: close\r\n\r\n", 10000,
                 QStringLiteral("127.0.0.78"))
                 .status,
             200);
    pingAnswered();
    held.clear();
    QTRY_COMPARE_WITH_TIMEOUT(get("/status.json").status, 200, 10000);
    QVERIFY(
        get("/metrics").body.contains("hytekbridge_status_page_responses_total{status=\"503\"}"));
    // One line in the log for all of them, not one per refusal.
    QFile log(dir.filePath(QStringLiteral("bridge.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count("refused a connection with 503: more than 4 connections at once "
                                 "from one address"),
             1);
}

void TestStatusPage::screenshot(const QString &name)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/install-test-browser.sh installs it)");
    QDir folder(QStringLiteral(HYTEK_SCREENSHOT_DIR));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    const QString file = folder.filePath(name);
    QFile::remove(file);
    QTemporaryDir profile;
    QVERIFY(profile.isValid());
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    // A phone's width: the page must read there. Root in the test's namespace needs no sandbox.
    browser.start(chromium,
                  {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                   QStringLiteral("--disable-gpu"), QStringLiteral("--hide-scrollbars"),
                   QStringLiteral("--no-first-run"),
                   QStringLiteral("--force-device-scale-factor=1"),
                   QStringLiteral("--user-data-dir=") + profile.path(),
                   QStringLiteral("--window-size=480,900"), QStringLiteral("--screenshot=") + file,
                   QStringLiteral("http://127.0.0.1:%1/").arg(kPagePort)});
    QVERIFY2(browser.waitForFinished(90000), "chromium did not finish");
    QFile png(file);
    QVERIFY2(png.open(QIODevice::ReadOnly), browser.readAll().constData());
    QVERIFY(png.read(8) == QByteArray("\x89PNG\r\n\x1a\n"));
    QVERIFY(png.size() > 5000);
    pingAnswered();
}

void TestStatusPage::browserShowsAllWell()
{
    QTRY_COMPARE_WITH_TIMEOUT(get("/status.json").json().value(QStringLiteral("overall")),
                              QJsonValue(QStringLiteral("good")), 10000);
    screenshot(QStringLiteral("status-page-all-well.png"));
}

void TestStatusPage::browserShowsTheDatabaseStoppedAndEntriesWaiting()
{
    QVERIFY(pgCtl(env.dataDir, QStringLiteral("stop")));
    // Results that arrive now are journalled; the line still answers, within its time-out.
    for (const char *time : {"12.01", "12.02"}) {
        const QByteArray body = rflBody(1, time).toLatin1();
        QVERIFY(bridge.send(request("REM", body)));
        QVERIFY(bridge.answer().contains("NOK"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(get("/status.json")
                                  .json()
                                  .value(QStringLiteral("database"))
                                  .toObject()
                                  .value(QStringLiteral("state")),
                              QJsonValue(QStringLiteral("unavailable")), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(get("/journal.json").json().value(QStringLiteral("waiting")).toInt(),
                              2, 10000);
    const QString html = QString::fromUtf8(get("/").body);
    QVERIFY2(html.contains(QLatin1String("<td class=\"problem\" id=\"database\">")),
             qPrintable(html));
    const QByteArray metrics = get("/metrics").body;
    QVERIFY(metrics.contains("\nhytekbridge_database_up 0\n"));
    QVERIFY(metrics.contains("\nhytekbridge_results_journalled_total 2\n"));
    screenshot(QStringLiteral("status-page-database-stopped.png"));
    QVERIFY(pgCtl(env.dataDir, QStringLiteral("start")));
}

void TestStatusPage::readOnlyWithoutAToken()
{
    // A second bridge beside the first, on a port of its own, with no token in its settings.
    BridgeLine second;
    QVERIFY(second.isValid());
    QProcessEnvironment environment = env.bridgeLogin();
    BridgeLine::Launch launch(
        QStringLiteral(HYTEKBRIDGE_PATH),
        {QStringLiteral("--headless"), QStringLiteral("--no-discovery"),
         QStringLiteral("--results-journal"), dir.filePath(QStringLiteral("second.txt")),
         QStringLiteral("--status-listen"), QStringLiteral("127.0.0.1:%1").arg(kPagePort + 1)},
        BridgeLine::Network::Shared, environment);
    launch.logFile = dir.filePath(QStringLiteral("second.log"));
    QVERIFY(second.start(launch));
    const auto askSecond = [](const QByteArray &raw) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), kPagePort + 1);
        if (!socket.waitForConnected(5000))
            return HttpReply();
        socket.write(raw);
        return readReply(socket, 10000);
    };
    // Without names in its settings it answers to localhost, its addresses and its machine's name.
    QTRY_COMPARE_WITH_TIMEOUT(
        askSecond("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n").status, 200,
        10000);
    const HttpReply page =
        askSecond("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    QVERIFY(page.body.contains("Read-only: no token is set"));
    QVERIFY(!page.body.contains("resend-form"));
    // Whatever it carries, a resend is refused.
    const HttpReply refused =
        askSecond("POST /journal/resend HTTP/1.1\r\nHost: localhost\r\nConnection: "
                  "close\r\nAuthorization: Bearer \r\nContent-Length: "
                  "2\r\n\r\n{}");
    QCOMPARE(refused.status, 403);
    second.stop();
}

QTEST_GUILESS_MAIN(TestStatusPage)
#include "tst_status_page.moc"
