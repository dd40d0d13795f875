// The status page's guards as pure rules, from tables and a clock of the test's own: which
// request heads are served and which get 400, 413 or 421 before the HTTP library reads them, how
// the log counts refusals (one line per cause and minute), and how wrong tokens slow their
// address and no other.

#include "statuspage/refusaltally.h"
#include "statuspage/requesthead.h"
#include "statuspage/tokenthrottle.h"

#include <QTest>

#include <string>
#include <vector>

using namespace std::chrono_literals;

class TestPageGuards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestHead_data();
    void requestHead();
    void hostNames_data();
    void hostNames();
    void tallyWritesOneLinePerCauseAndMinute();
    void throttleSlowsOnlyTheGuesser();
};

void TestPageGuards::requestHead_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("bodyLength");
    QTest::addColumn<bool>("chunked");

    const QByteArray host = "Host: page\r\n";
    const auto row = [](const char *name, const QByteArray &head, int status, int body = 0,
                        bool chunked = false) {
        QTest::newRow(name) << head << status << body << chunked;
    };
    row("a GET", "GET / HTTP/1.1\r\n" + host + "\r\n", 0);
    row("a POST with its length", "POST /r HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n", 0,
        2);
    row("a POST without a length has no body", "POST /r HTTP/1.1\r\n" + host + "\r\n", 0);
    row("a chunked POST", "POST /r HTTP/1.1\r\n" + host + "Transfer-Encoding: Chunked\r\n\r\n", 0,
        0, true);
    row("HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 0);
    row("a GET with a length of 0", "GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 0);
    row("a length of exactly the most",
        "POST /r HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n", 0, 1000);

    row("Content-Length beside chunked",
        "POST /r HTTP/1.1\r\n" + host + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n",
        400);
    row("two Content-Lengths",
        "POST /r HTTP/1.1\r\n" + host + "Content-Length: 4\r\nContent-Length: 4\r\n\r\n", 400);
    row("two Transfer-Encodings",
        "POST /r HTTP/1.1\r\n" + host +
            "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
        400);
    row("a coding before chunked",
        "POST /r HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400);
    row("chunked in HTTP/1.0", "POST /r HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400);
    row("a body on a GET", "GET / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n", 400);
    row("chunks on a GET", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 400);
    row("a negative length", "POST /r HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400);
    row("an absurd length",
        "POST /r HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n", 400);
    row("a length with a sign", "POST /r HTTP/1.1\r\n" + host + "Content-Length: +5\r\n\r\n", 400);
    row("a length in hex", "POST /r HTTP/1.1\r\n" + host + "Content-Length: 0x10\r\n\r\n", 400);
    row("two lengths in one header", "POST /r HTTP/1.1\r\n" + host + "Content-Length: 4, 4\r\n\r\n",
        400);
    row("a length one over the most",
        "POST /r HTTP/1.1\r\n" + host + "Content-Length: 1001\r\n\r\n", 413);
    row("HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400);
    row("two Hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400);
    row("a Host that is no host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400);
    row("a Host of another name", "GET / HTTP/1.1\r\nHost: rebound.example\r\n\r\n", 421);
    row("a header line ended by LF alone", "GET / HTTP/1.1\r\n" + host + "Content-Length: 5\n\r\n",
        400);
    row("a lone CR", "GET / HTTP/1.1\r\n" + host + "X: a\rb\r\n\r\n", 400);
    row("a folded header line", "GET / HTTP/1.1\r\n" + host + "X: a\r\n b\r\n\r\n", 400);
    row("a blank before the colon", "POST /r HTTP/1.1\r\n" + host + "Content-Length : 5\r\n\r\n",
        400);
    row("HTTP/2 in words", "GET / HTTP/2.0\r\n" + host + "\r\n", 400);
    row("a request line of two words", "GET /\r\n" + host + "\r\n", 400);
}

void TestPageGuards::requestHead()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    QFETCH(int, bodyLength);
    QFETCH(bool, chunked);
    const RequestHead checked =
        checkRequestHead(std::string_view(head.constData(), size_t(head.size())), 1000,
                         [](const std::string &name) { return name == "page"; });
    QCOMPARE(checked.status, status);
    QVERIFY(status == 0 || !checked.why.empty());
    if (status == 0) {
        QCOMPARE(checked.bodyLength, qint64(bodyLength));
        QCOMPARE(checked.chunked, chunked);
    }
}

void TestPageGuards::hostNames_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("a name") << QByteArray("bridge") << QByteArray("bridge");
    QTest::newRow("case and trailing dot")
        << QByteArray("Bridge.Meet.:8080") << QByteArray("bridge.meet");
    QTest::newRow("an IPv4 address and port")
        << QByteArray("10.0.0.5:8080") << QByteArray("10.0.0.5");
    QTest::newRow("an IPv6 address") << QByteArray("[::1]:8080") << QByteArray("::1");
    QTest::newRow("a user part") << QByteArray("evil@bridge") << QByteArray();
    QTest::newRow("a port that is no number") << QByteArray("bridge:80x") << QByteArray();
    QTest::newRow("an unclosed bracket") << QByteArray("[::1") << QByteArray();
    QTest::newRow("empty") << QByteArray("") << QByteArray();
}

void TestPageGuards::hostNames()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, name);
    QCOMPARE(QByteArray::fromStdString(hostName(value.toStdString())), name);
}

void TestPageGuards::tallyWritesOneLinePerCauseAndMinute()
{
    std::vector<std::string> lines;
    RefusalTally tally([&](const std::string &line) { lines.push_back(line); });
    const auto t0 = RefusalTally::Clock::time_point(std::chrono::hours(1));

    // 1,000 refusals within a minute, from three addresses: one line at once.
    for (int i = 0; i < 1000; ++i)
        tally.note("refused a connection with 503", i % 10 == 0 ? "10.0.0.8" : "10.0.0.9",
                   t0 + std::chrono::milliseconds(i * 10));
    tally.note("refused a resend without the right token", "10.0.0.7", t0 + 20s);
    QCOMPARE(lines.size(), size_t(2));
    QCOMPARE(lines.at(0), std::string("refused a connection with 503 from 10.0.0.8"));
    QCOMPARE(lines.at(1), std::string("refused a resend without the right token from 10.0.0.7"));

    // The minute is over: one line with the count of the rest.
    tally.flush(t0 + 59s);
    QCOMPARE(lines.size(), size_t(2));
    tally.flush(t0 + 60s);
    QCOMPARE(lines.size(), size_t(3));
    QCOMPARE(lines.at(2), std::string("refused a connection with 503: 999 more in the last "
                                      "minute, from 2 addresses, most from 10.0.0.9 (900)"));
    // The refusals go on: the next line of that cause comes a minute after the last.
    tally.note("refused a connection with 503", "10.0.0.9", t0 + 61s);
    QCOMPARE(lines.size(), size_t(3));
    // The token's minute had nothing more: it ends without a line, and the next is said at once.
    tally.flush(t0 + 81s);
    QCOMPARE(lines.size(), size_t(3));
    tally.note("refused a resend without the right token", "10.0.0.7", t0 + 82s);
    QCOMPARE(lines.size(), size_t(4));
    tally.flush(t0 + 120s);
    QCOMPARE(lines.size(), size_t(5));
    QCOMPARE(lines.at(4), std::string("refused a connection with 503: 1 more in the last minute, "
                                      "from 1 address, most from 10.0.0.9 (1)"));
}

void TestPageGuards::throttleSlowsOnlyTheGuesser()
{
    TokenThrottle throttle;
    const auto t0 = TokenThrottle::Clock::time_point(std::chrono::hours(1));
    const std::string guesser = "10.0.0.66";
    const std::string official = "10.0.0.7";

    // A few typos cost nothing.
    for (int i = 1; i < TokenThrottle::kFreeTries; ++i) {
        throttle.wrongToken(guesser, t0);
        QCOMPARE(throttle.waitFor(guesser, t0).count(), 0);
    }
    // Then each wrong one makes the next try wait longer, up to a minute.
    throttle.wrongToken(guesser, t0);
    QCOMPARE(throttle.waitFor(guesser, t0).count(), 1000);
    QCOMPARE(throttle.waitFor(official, t0).count(), 0);
    throttle.wrongToken(guesser, t0 + 1s);
    QCOMPARE(throttle.waitFor(guesser, t0 + 1s).count(), 2000);
    for (int i = 0; i < 20; ++i)
        throttle.wrongToken(guesser, t0 + 10s);
    QCOMPARE(throttle.waitFor(guesser, t0 + 10s).count(), 60000);
    QCOMPARE(throttle.waitFor(guesser, t0 + 70s).count(), 0);
    QCOMPARE(throttle.waitFor(official, t0 + 10s).count(), 0);

    // Never locked out for good: a quarter of an hour later the count starts again.
    throttle.wrongToken(guesser, t0 + 10s + 15min);
    QCOMPARE(throttle.waitFor(guesser, t0 + 10s + 15min).count(), 0);
    // And the right token clears it at once.
    for (int i = 0; i < 10; ++i)
        throttle.wrongToken(guesser, t0 + 20min);
    QVERIFY(throttle.waitFor(guesser, t0 + 20min).count() > 0);
    throttle.rightToken(guesser);
    QCOMPARE(throttle.waitFor(guesser, t0 + 20min).count(), 0);
}

QTEST_GUILESS_MAIN(TestPageGuards)
#include "tst_pageguards.moc"
