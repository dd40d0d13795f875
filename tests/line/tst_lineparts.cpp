// The network line's pure parts from tables: the pauses between attempts, and how peer addresses
// are written and compared.

#include "line/peeraddress.h"
#include "line/retrypause.h"

#include <QTest>

#include <chrono>

using namespace std::chrono_literals;
using Pauses = QList<int>;

// Table-driven checks of RetryPause, addressText and isAllowedPeer; each slot takes its rows from
// the _data slot of the same name and opens no socket.
class TestLineParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void retryPause_data();
    void retryPause();
    void addressText_data();
    void addressText();
    void allowedPeer_data();
    void allowedPeer();
};

void TestLineParts::retryPause_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("longest");
    QTest::addColumn<Pauses>("pauses");

    // Each pause doubles the one before until it reaches longest, where it stays: 1000, 2000,
    // 4000, 8000, then 16000 held to 10000 and kept there.
    QTest::newRow("1 s growing to 10 s")
        << 1000 << 10000 << Pauses{1000, 2000, 4000, 8000, 10000, 10000};
    QTest::newRow("short pauses for tests") << 100 << 250 << Pauses{100, 200, 250, 250};
    // When longest is below first, the pause never drops under first: every call gives 500.
    QTest::newRow("longest shorter than first") << 500 << 100 << Pauses{500, 500};
}

void TestLineParts::retryPause()
{
    QFETCH(int, first);
    QFETCH(int, longest);
    QFETCH(Pauses, pauses);

    RetryPause pause{std::chrono::milliseconds(first), std::chrono::milliseconds(longest)};
    for (const int expected : pauses)
        QCOMPARE(int(pause.next().count()), expected);
    // reset() starts the sequence over, so the next pause is first again wherever the table
    // stopped.
    pause.reset();
    QCOMPARE(int(pause.next().count()), first);
}

void TestLineParts::addressText_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");

    QTest::newRow("IPv4") << "10.0.0.20" << 4001 << "10.0.0.20:4001";
    // A peer on a dual-stack socket shows up with a v4-mapped IPv6 address; the text drops the
    // mapping and reads as plain IPv4.
    QTest::newRow("IPv4 peer on a dual-stack socket")
        << "::ffff:10.0.0.7" << 53211 << "10.0.0.7:53211";
    // IPv6 addresses go in brackets so that the colon before the port cannot be read as part of
    // the address.
    QTest::newRow("IPv6 in brackets") << "fe80::1" << 4001 << "[fe80::1]:4001";
    QTest::newRow("IPv6 loopback") << "::1" << 4001 << "[::1]:4001";
}

void TestLineParts::addressText()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, text);

    // The leading :: calls the free function addressText, not this slot of the same name.
    QCOMPARE(::addressText(QHostAddress(address), quint16(port)), text);
}

void TestLineParts::allowedPeer_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<bool>("accepted");

    const QStringList timingComputer{QStringLiteral("10.0.0.7")};
    QTest::newRow("the allowed address") << "10.0.0.7" << timingComputer << true;
    // A mapped address matches its plain IPv4 entry, and a mapped stranger is still refused.
    QTest::newRow("the allowed address, arriving mapped")
        << "::ffff:10.0.0.7" << timingComputer << true;
    QTest::newRow("another address") << "10.0.0.8" << timingComputer << false;
    QTest::newRow("another address, arriving mapped")
        << "::ffff:10.0.0.8" << timingComputer << false;
    QTest::newRow("second of two")
        << "10.0.0.9" << QStringList{QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.9")}
        << true;
    QTest::newRow("IPv6 peer") << "fd00::7" << QStringList{QStringLiteral("fd00::7")} << true;
    // Loopback of one family does not stand for the other: ::1 is refused against a list holding
    // only 127.0.0.1.
    QTest::newRow("IPv6 loopback is not IPv4 loopback")
        << "::1" << QStringList{QStringLiteral("127.0.0.1")} << false;
}

void TestLineParts::allowedPeer()
{
    QFETCH(QString, peer);
    QFETCH(QStringList, allowed);
    QFETCH(bool, accepted);

    // Each allowed text becomes a QHostAddress before the check, so parsed addresses are compared
    // and not strings.
    QList<QHostAddress> addresses;
    for (const QString &address : allowed)
        addresses << QHostAddress(address);
    QCOMPARE(isAllowedPeer(QHostAddress(peer), addresses), accepted);
}

QTEST_GUILESS_MAIN(TestLineParts)
#include "tst_lineparts.moc"
