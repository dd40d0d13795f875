// The road of a packet through the core: what is answered at once, what goes to the meet
// database in which choice, what waits while a choice settles, the order of the replies, the
// connection they go to, and the cap on waiting requests. Driven from tables through a line and
// a meet database of the test's own.

#include "core/fakemeetdatabasequeue.h"
#include "core/requestrouter.h"
#include "line/linelink.h"
#include "support/hytekbytes.h"

#include <QTest>

namespace {

class FakeLine final : public LineLink
{
public:
    QString description() const override { return QStringLiteral("test line"); }
    bool isOpen() const override { return true; }
    void sendPacket(const QByteArray &packet) override
    {
        // The body without its checksum, which the protocol's own tests check.
        const hytek::SplitPacket reply = hytek::splitPacket(packet);
        const QString body = reply.body.left(reply.body.indexOf(QLatin1String("CHK="))).trimmed();
        log->append(QStringLiteral("line %1 %2").arg(reply.code, body).trimmed());
    }
    void reconnect() { beginConnection(); }

    QStringList *log = nullptr;
};

QByteArray requestFor(const QString &code)
{
    // Bodies with the fields each request needs, so that a refused one gets its real answer.
    if (code == QLatin1String("SLM"))
        return request("SLM", "1,1,1,0,1");
    if (code == QLatin1String("IDM"))
        return request("IDM", "7,M");
    return request(code.toLatin1(), {});
}

struct Rig
{
    QStringList log;
    FakeLine line;
    FakeMeetDatabaseQueue meet;
    MeetChoice choice{3, 0};
    RequestRouter router{line, meet, [this] { return choice; }, CodeSet::Latin1, QString()};

    Rig()
    {
        line.log = &log;
        meet.log = &log;
    }

    // The meet database answers its oldest request: "R" and the request's code.
    void answerOldest()
    {
        const FakeMeetDatabaseQueue::Asked asked = meet.asked.takeFirst();
        router.onAnswered(asked.code, reply("R" + asked.code.toLatin1(), "", false));
    }

    void play(const QStringList &steps)
    {
        for (const QString &step : steps) {
            if (step == QLatin1String("hold"))
                router.hold();
            else if (step == QLatin1String("release"))
                router.release();
            else if (step == QLatin1String("answer"))
                answerOldest();
            else if (step == QLatin1String("reconnect"))
                line.reconnect();
            else if (step.startsWith(QLatin1String("choose ")))
                choice = MeetChoice(step.section(u' ', 1).toInt(), 0);
            else if (step == QLatin1String("junk"))
                router.handlePacket("\x01WHM");
            else
                router.handlePacket(requestFor(step));
        }
    }
};

} // namespace

class TestRequestRouter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void road_data();
    void road();
    void heldRequestsKeepTheirArrival();
    void pastTheCapTheAnswerComesAtOnce();
};

void TestRequestRouter::road_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a ping is answered at once")
        << texts({"WHM", "HFL"})
        << texts({"line WHR Kavelin - Hytek", "line HMM Kavelin version 201508121"});
    QTest::newRow("a request for the meet goes to the database in the choice of now")
        << texts({"SLM", "answer"}) << texts({"meet SLM 3/0", "line RSLM"});
    QTest::newRow("a ping behind a database request waits its turn")
        << texts({"SLM", "WHM", "answer", "answer"})
        << texts({"meet SLM 3/0", "meet WHM 3/0", "line RSLM", "line RWHM"});
    QTest::newRow("replies go out in the order the requests came")
        << texts({"SLM", "SRQ", "IDM", "answer", "answer", "answer"})
        << texts({"meet SLM 3/0", "meet SRQ 3/0", "meet IDM 3/0", "line RSLM", "line RSRQ",
                  "line RIDM"});
    QTest::newRow("held while the choice settles, then handed on in the settled choice")
        << texts({"hold", "SLM", "choose 7", "release", "answer"})
        << texts({"meet SLM 7/0", "line RSLM"});
    QTest::newRow("a ping while the choice settles, with nothing ahead, is answered at once")
        << texts({"hold", "WHM", "SLM", "release", "answer"})
        << texts({"line WHR Kavelin - Hytek", "meet SLM 3/0", "line RSLM"});
    QTest::newRow("a ping behind a held request waits for it")
        << texts({"hold", "SLM", "WHM", "release", "answer", "answer"})
        << texts({"meet SLM 3/0", "meet WHM 3/0", "line RSLM", "line RWHM"});
    QTest::newRow("a reply for a connection that has gone is dropped")
        << texts({"SLM", "reconnect", "answer", "WHM"})
        << texts({"meet SLM 3/0", "line WHR Kavelin - Hytek"});
    QTest::newRow("bytes that are no packet get nothing")
        << texts({"junk", "WHM"}) << texts({"line WHR Kavelin - Hytek"});
}

void TestRequestRouter::road()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    Rig rig;
    rig.play(steps);
    QCOMPARE(rig.log, expected);
    QCOMPARE(rig.router.requestsInProgress(), 0);
}

void TestRequestRouter::heldRequestsKeepTheirArrival()
{
    // A request's time limit runs from its arrival, also while it waited for a choice.
    Rig rig;
    rig.play(texts({"hold", "SLM"}));
    QTest::qSleep(5);
    const QDeadlineTimer beforeRelease = QDeadlineTimer::current();
    rig.play(texts({"release"}));
    QCOMPARE(rig.meet.asked.size(), 1);
    QVERIFY(rig.meet.asked.first().arrived < beforeRelease);
}

void TestRequestRouter::pastTheCapTheAnswerComesAtOnce()
{
    Rig rig;
    for (int i = 0; i < RequestRouter::kMaxWaitingRequests; ++i)
        rig.play(texts({"SLM"}));
    QCOMPARE(rig.meet.asked.size(), RequestRouter::kMaxWaitingRequests);
    rig.log.clear();

    // Past the cap: the answer for nothing found, at once, and nothing handed to the database;
    // a ping gets its own answer.
    rig.play(texts({"SLM", "IDM", "WHM"}));
    QCOMPARE(rig.log, (texts({"line SLR NOK", "line IDR 0,,,,,", "line WHR Kavelin - Hytek"})));
    QCOMPARE(rig.meet.asked.size(), RequestRouter::kMaxWaitingRequests);
    QCOMPARE(rig.router.requestsRefused(), quint64(3));

    // Once one has been answered there is room for one more.
    rig.play(texts({"answer", "SLM"}));
    QCOMPARE(rig.meet.asked.size(), RequestRouter::kMaxWaitingRequests);
    QCOMPARE(rig.router.requestsInProgress(), RequestRouter::kMaxWaitingRequests);
    while (!rig.meet.asked.isEmpty())
        rig.answerOldest();
    QCOMPARE(rig.router.requestsInProgress(), 0);
}

QTEST_GUILESS_MAIN(TestRequestRouter)
#include "tst_requestrouter.moc"
