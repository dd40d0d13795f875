// The status page's HTTP server on its own, with limits small enough to reach in milliseconds:
// requests right at and one byte over the size limit, a request too slow, an idle connection, the
// connection one beyond the most allowed, kept-alive requests, an error closing its connection,
// and a stop that does not wait for idle clients. Real sockets on this machine's loopback.

#include "statuspage/guardedhttpserver.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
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
    void keptAliveRequestsAreAnswered();
    void errorClosesTheConnection();
    void stopDoesNotWaitForIdleClients();

private:
    void start(const ConnectionLimits &limits);
    bool connectTo(QTcpSocket &socket) const;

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
    server->refused = [this](int status, const std::string &) { refusedStatus = status; };
    port = server->bind_to_any_port("127.0.0.1");
    QVERIFY(port > 0);
    serving = std::thread([this] { server->listen_after_bind(); });
    QTRY_VERIFY(server->is_running());
}

void TestGuardedHttpServer::init()
{
    refusedStatus = 0;
}

void TestGuardedHttpServer::cleanup()
{
    if (server) {
        server->stop();
        serving.join();
        server.reset();
    }
}

bool TestGuardedHttpServer::connectTo(QTcpSocket &socket) const
{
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
    ConnectionLimits limits;
    limits.maxConnections = 2;
    start(limits);
    std::list<QTcpSocket> held;
    for (int i = 0; i < 2; ++i)
        QVERIFY(connectTo(held.emplace_back()));
    QTRY_COMPARE(server->openConnections(), 2);

    QTcpSocket third;
    QVERIFY(connectTo(third));
    third.write("GET /echo HTTP/1.1\r\nHost: page\r\n\r\n");
    QList<Reply> replies = readReplies(third, 1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.at(0).status, 503);
    QVERIFY(closedByServer(third));

    // One of the two goes: a new connection is served.
    held.pop_front();
    QTRY_COMPARE(server->openConnections(), 1);
    QTcpSocket next;
    QVERIFY(connectTo(next));
    next.write("GET /echo HTTP/1.1\r\nHost: page\r\n\r\n");
    replies = readReplies(next, 1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.at(0).status, 200);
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
    server->stop();
    serving.join();
    // The bridge's quit waits for this. Far below the clients' 10 s and 60 s, with room for a
    // busy machine: the threads look every 200 ms.
    QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
    server.reset();
}

QTEST_GUILESS_MAIN(TestGuardedHttpServer)
#include "tst_guardedhttpserver.moc"
