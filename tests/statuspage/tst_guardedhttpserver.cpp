// The status page's HTTP server on its own, with limits small enough to reach in milliseconds:
// requests right at and one byte over the size limit, a request too slow, an idle connection, the
// connection one beyond the most allowed, idle ones giving way to a new one, the cap per address,
// requests whose end is in doubt, kept-alive requests, an error closing its connection, and a
// stop that does not wait for idle clients. Real sockets on this machine's loopback (127.0.0.2
// and on are the other clients' addresses).

#include "statuspage/guardedhttpserver.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <list>
#include <memory>
#include <thread>

namespace {

struct Reply
{
    int status = -1; // -1: closed without an answer
    QByteArray head;
    QByteArray body;
};

// Reads the answers on the socket until `count` were read or the server closed.
QList<Reply> readReplies(QTcpSocket &socket, int count, int timeoutMs = 5000)
{
    QList<Reply> replies;
    QByteArray bytes;
    QDeadlineTimer deadline(timeoutMs);
    while (replies.size() < count && !deadline.hasExpired()) {
        bytes += socket.readAll();
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            Reply reply;
            reply.head = bytes.left(headEnd);
            reply.status = reply.head.split(' ').value(1).toInt();
            qsizetype length = 0;
            for (const QByteArray &line : reply.head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (bytes.size() - headEnd - 4 >= length) {
                reply.body = bytes.mid(headEnd + 4, length);
                bytes.remove(0, headEnd + 4 + length);
                replies << reply;
                continue;
            }
        }
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(50);
    }
    return replies;
}

// The status of the one reply the socket gets; -1 when it gets none or more than one.
int onlyReplyStatus(QTcpSocket &socket)
{
    const QList<Reply> replies = readReplies(socket, 1);
    return replies.size() == 1 ? replies.first().status : -1;
}

// Whether the server closed the connection (within the time).
bool closedByServer(QTcpSocket &socket, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        socket.readAll();
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        socket.waitForReadyRead(50);
    }
    return false;
}

// A GET of /echo that is exactly `size` bytes long, padded in headers under the library's
// 8 KiB per line.
QByteArray getOfSize(qsizetype size)
{
    const QByteArray start = "GET /echo HTTP/1.1\r\nHost: page\r\n";
    QByteArray request = start;
    const QByteArray end = "\r\n";
    qsizetype left = size - start.size() - end.size();
    while (left > 0) {
        const QByteArray name = "X-Pad: ";
        // A header line is name, value and CRLF; a value is at least one byte.
        const qsizetype value = qMin<qsizetype>(left - name.size() - 2, 4000);
        if (value < 1)
            return {};
        request += name + QByteArray(value, 'a') + "\r\n";
        left -= name.size() + value + 2;
    }
    request += end;
    return request;
}

} // namespace

class TestGuardedHttpServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void requestSize_data();
    void requestSize();
    void slowRequestIsAnswered408();
    void idleConnectionIsClosed();
    void connectionBeyondTheLimitIsRefused();
    void idleConnectionsGiveWay();
    void capPerAddress();
    void headsInDoubt_data();
    void headsInDoubt();
    void keptAliveRequestsAreAnswered();
    void errorClosesTheConnection();
    void stopDoesNotWaitForIdleClients();

private:
    void start(const ConnectionLimits &limits);
    bool connectTo(QTcpSocket &socket, const char *from = nullptr) const;

    std::unique_ptr<GuardedHttpServer> server;
    std::thread serving;
    int port = 0;
    std::atomic<int> refusedStatus{0};
};

void TestGuardedHttpServer::start(const ConnectionLimits &limits)
{
    server = std::make_unique<GuardedHttpServer>(limits);
    server->Get("/echo", [](const httplib::Request &request, httplib::Response &response) {
        response.set_content(std::to_string(request.headers.size()), "text/plain");
    });
    server->Post("/echo", [](const httplib::Request &request, httplib::Response &response) {
        response.set_content("body " + std::to_string(request.body.size()), "text/plain");
    });
    server->refused = [this](int status) { refusedStatus = status; };
    server->hostAllowed = [](const std::string &host) { return host == "page"; };
    port = server->bind_to_any_port("127.0.0.1");
    QVERIFY(port > 0);
    serving = std::thread([this] { server->serve(); });
    QTRY_VERIFY(server->isServing());
}

void TestGuardedHttpServer::init()
{
    refusedStatus = 0;
}

void TestGuardedHttpServer::cleanup()
{
    if (server) {
        server->stopServing();
        serving.join();
        server.reset();
    }
}

bool TestGuardedHttpServer::connectTo(QTcpSocket &socket, const char *from) const
{
    if (from && !socket.bind(QHostAddress(QLatin1String(from))))
        return false;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    return socket.waitForConnected(5000);
}

void TestGuardedHttpServer::requestSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("status");
    QTest::newRow("request of exactly 16 KiB") << 16 * 1024 << 200;
    QTest::newRow("request of 16 KiB and a byte") << 16 * 1024 + 1 << 413;
}

void TestGuardedHttpServer::requestSize()
{
    QFETCH(int, size);
    QFETCH(int, status);
    start({});
    const QByteArray request = getOfSize(size);
    QCOMPARE(request.size(), size);
    QTcpSocket socket;
    QVERIFY(connectTo(socket));
    socket.write(request);
    const QList<Reply> replies = readReplies(socket, 1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.at(0).status, status);
    if (status == 413) {
        QVERIFY(closedByServer(socket));
        QCOMPARE(refusedStatus.load(), 413);
    }
}

void TestGuardedHttpServer::slowRequestIsAnswered408()
{
    ConnectionLimits limits;
    limits.requestTime = std::chrono::milliseconds(300);
    start(limits);
    QTcpSocket socket;
    QVERIFY(connectTo(socket));
    socket.write("GET /echo HTTP/1.1\r\nHost: pa");
    const QList<Reply> replies = readReplies(socket, 1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.at(0).status, 408);
    QVERIFY(replies.at(0).head.toLower().contains("connection: close"));
    QVERIFY(closedByServer(socket));
}

void TestGuardedHttpServer::idleConnectionIsClosed()
{
    ConnectionLimits limits;
    limits.idleTime = std::chrono::milliseconds(300);
    start(limits);
    QTcpSocket socket;
    QVERIFY(connectTo(socket));
    QVERIFY(closedByServer(socket));
    // Closed without a word: no request was under way.
    QCOMPARE(refusedStatus.load(), 0);
}

void TestGuardedHttpServer::connectionBeyondTheLimitIsRefused()
{
    // Two connections each in the middle of a request, not stalled: the third has no room.
    ConnectionLimits limits;
    limits.maxConnections = 2;
    limits.stalledTime = std::chrono::minutes(5);
    limits.requestTime = std::chrono::minutes(5);
    start(limits);
    std::list<QTcpSocket> held;
    for (const char *from : {"127.0.0.2", "127.0.0.3"}) {
        QTcpSocket &socket = held.emplace_back();
        QVERIFY(connectTo(socket, from));
        socket.write("GET /echo HTTP/1.1\r\nHo");
        QVERIFY(socket.waitForBytesWritten(5000));
    }
    // Until the server has read their first bytes, the two count as idle and would give way.
    QTRY_COMPARE(server->connectionsInRequest(), 2);

    // Refused at once: the request is never waited for.
    QTcpSocket third;
    QVERIFY(connectTo(third, "127.0.0.4"));
    QCOMPARE(onlyReplyStatus(third), 503);
    QVERIFY(closedByServer(third));
    QCOMPARE(refusedStatus.load(), 503);

    // One of the two goes: a new connection is served.
    held.pop_front();
    QTRY_COMPARE(server->openConnections(), 1);
    QTcpSocket next;
    QVERIFY(connectTo(next, "127.0.0.5"));
    next.write("GET /echo HTTP/1.1\r\nHost: page\r\n\r\n");
    QCOMPARE(onlyReplyStatus(next), 200);
}

void TestGuardedHttpServer::idleConnectionsGiveWay()
{
    ConnectionLimits limits;
    limits.maxConnections = 2;
    limits.requestTime = std::chrono::minutes(5);
    limits.stalledTime = std::chrono::minutes(5);
    start(limits);
    // One waits for its next request after an answer, one never said a word: both are idle.
    QTcpSocket answered;
    QVERIFY(connectTo(answered, "127.0.0.2"));
    answered.write("GET /echo HTTP/1.1\r\nHost: page\r\n\r\n");
    QCOMPARE(readReplies(answered, 1).size(), 1);
    QTcpSocket silent;
    QVERIFY(connectTo(silent, "127.0.0.3"));
    QTRY_COMPARE(server->openConnections(), 2);

    // A new client is served; the one quiet longest made room for it without an answer.
    QTcpSocket official;
    QVERIFY(connectTo(official, "127.0.0.4"));
    official.write("GET /echo HTTP/1.1\r\nHost: page\r\n\r\n");
    QCOMPARE(onlyReplyStatus(official), 200);
    QVERIFY(closedByServer(answered));
    QCOMPARE(silent.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(refusedStatus.load(), 0);
}

void TestGuardedHttpServer::capPerAddress()
{
    ConnectionLimits limits;
    limits.maxPerAddress = 2;
    start(limits);
    std::list<QTcpSocket> held;
    for (int i = 0; i < 2; ++i)
        QVERIFY(connectTo(held.emplace_back(), "127.0.0.2"));
    QTRY_COMPARE(server->openConnections(), 2);

    // A third from the same address is refused at once, though there is room.
    QTcpSocket third;
    QVERIFY(connectTo(third, "127.0.0.2"));
    QCOMPARE(onlyReplyStatus(third), 503);
    QVERIFY(closedByServer(third));

    // Another address is served, and the first address's own connections still are.
    QTcpSocket other;
    QVERIFY(connectTo(other, "127.0.0.3"));
    other.write("GET /echo HTTP/1.1\r\nHost: page\r\n\r\n");
    QCOMPARE(onlyReplyStatus(other), 200);
    held.front().write("GET /echo HTTP/1.1\r\nHost: page\r\n\r\n");
    QCOMPARE(onlyReplyStatus(held.front()), 200);
}

void TestGuardedHttpServer::headsInDoubt_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<int>>("statuses"); // the answers, in order, before the server closes
    QTest::addColumn<bool>("closes");

    // Each is followed by a request that must never be answered when the first is refused: it
    // is what a smuggler hides in the body.
    const QByteArray hidden = "GET /echo HTTP/1.1\r\nHost: page\r\n\r\n";
    const auto row = [&](const char *name, const QByteArray &bytes, const QList<int> &statuses,
                         bool closes) { QTest::newRow(name) << bytes << statuses << closes; };
    row("Content-Length with chunked",
        "POST /echo HTTP/1.1\r\nHost: page\r\nContent-Length: 4\r\nTransfer-Encoding: "
        "chunked\r\n\r\n0\r\n\r\n" +
            hidden,
        {400}, true);
    row("two Content-Lengths",
        "POST /echo HTTP/1.1\r\nHost: page\r\nContent-Length: 0\r\nContent-Length: "
        "40\r\n\r\n" +
            hidden,
        {400}, true);
    row("a body on a GET",
        "GET /echo HTTP/1.1\r\nHost: page\r\nContent-Length: 40\r\n\r\n" + hidden, {400}, true);
    row("a negative length, answered at once",
        "POST /echo HTTP/1.1\r\nHost: page\r\nContent-Length: -40\r\n\r\n" + hidden, {400}, true);
    row("an absurd length, answered at once",
        "POST /echo HTTP/1.1\r\nHost: page\r\nContent-Length: 184467440737095516160\r\n\r\n", {400},
        true);
    row("a length over the limit, answered at once",
        "POST /echo HTTP/1.1\r\nHost: page\r\nContent-Length: 1000000\r\n\r\n", {413}, true);
    row("HTTP/1.1 without Host", "GET /echo HTTP/1.1\r\n\r\n" + hidden, {400}, true);
    row("a Host this server does not answer to",
        "GET /echo HTTP/1.1\r\nHost: rebound.example:80\r\n\r\n" + hidden, {421}, true);
    row("a header line ended by LF alone",
        "GET /echo HTTP/1.1\r\nHost: page\r\nContent-Length: 40\n\r\n" + hidden, {400}, true);
    // Answered at once, not after the request's time: it has no body.
    row("a POST without a length", "POST /echo HTTP/1.1\r\nHost: page\r\n\r\n" + hidden, {200, 200},
        false);
    // The body's end is exactly where its length says: the next request follows it.
    row("a POST with its body, then a GET",
        "POST /echo HTTP/1.1\r\nHost: page\r\nContent-Length: 5\r\n\r\nhello" + hidden, {200, 200},
        false);
    // Chunks end where the library finds their end; nothing after them is trusted.
    row("a chunked POST closes its connection",
        "POST /echo HTTP/1.1\r\nHost: page\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n0\r\n\r\n" +
            hidden,
        {200}, true);
}

void TestGuardedHttpServer::headsInDoubt()
{
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, closes);
    // A request's time far beyond the replies' wait: a refusal that waited for it would not be
    // read at all.
    ConnectionLimits limits;
    limits.maxRequestBytes = 4096;
    limits.requestTime = std::chrono::minutes(5);
    start(limits);
    QTcpSocket socket;
    QVERIFY(connectTo(socket));
    socket.write(request);
    const QList<Reply> replies = readReplies(socket, int(statuses.size()) + 1, 3000);
    QList<int> got;
    for (const Reply &reply : replies)
        got << reply.status;
    QCOMPARE(got, statuses);
    if (request.startsWith("POST") && statuses.first() == 200)
        QCOMPARE(replies.first().body,
                 request.contains("hello") ? QByteArray("body 5") : QByteArray("body 0"));
    if (closes)
        QVERIFY(closedByServer(socket));
    else
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
}

void TestGuardedHttpServer::keptAliveRequestsAreAnswered()
{
    start({});
    QTcpSocket socket;
    QVERIFY(connectTo(socket));
    // Two requests in one write, a third after the answers: each is counted on its own against
    // the size limit, so three of 10 KiB each pass.
    const QByteArray request = getOfSize(10 * 1024);
    socket.write(request + request);
    QList<Reply> replies = readReplies(socket, 2);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(0).status, 200);
    QCOMPARE(replies.at(1).status, 200);
    socket.write(request);
    replies = readReplies(socket, 1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.at(0).status, 200);
    QVERIFY(replies.at(0).head.toLower().contains("keep-alive: timeout=60"));
    QVERIFY(socket.state() == QAbstractSocket::ConnectedState);
}

void TestGuardedHttpServer::errorClosesTheConnection()
{
    start({});
    QTcpSocket socket;
    QVERIFY(connectTo(socket));
    // A keep-alive request for no page, a good one behind it: the second is never read.
    socket.write(
        "GET /nothing HTTP/1.1\r\nHost: page\r\n\r\nGET /echo HTTP/1.1\r\nHost: page\r\n\r\n");
    const QList<Reply> replies = readReplies(socket, 2);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.at(0).status, 404);
    QVERIFY(replies.at(0).head.toLower().contains("connection: close"));
    QVERIFY(closedByServer(socket));
}

void TestGuardedHttpServer::stopDoesNotWaitForIdleClients()
{
    start({});
    std::list<QTcpSocket> idle;
    for (int i = 0; i < 4; ++i)
        QVERIFY(connectTo(idle.emplace_back()));
    QTRY_COMPARE(server->openConnections(), 4);
    // A half-sent request too.
    idle.front().write("GET /echo HTTP/1.1\r\n");
    QVERIFY(idle.front().waitForBytesWritten(5000));

    QElapsedTimer stopping;
    stopping.start();
    server->stopServing();
    serving.join();
    // The bridge's quit waits for this. Far below the clients' 10 s and 60 s, with room for a
    // busy machine: the threads look every 200 ms.
    QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
    server.reset();
}

QTEST_GUILESS_MAIN(TestGuardedHttpServer)
#include "tst_guardedhttpserver.moc"
