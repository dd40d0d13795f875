#include "core/requestrouter.h"

#include "core/corelog.h"
#include "core/meetdatabasequeue.h"
#include "journal/resultsjournal.h"
#include "line/linelink.h"
#include "protocol/answeroperations.h"
#include "protocol/hytekdispatcher.h"
#include "protocol/hytekpacket.h"
#include "results/resultsreport.h"
#include "results/resultstable.h"

#include <functional>
#include <utility>

// For the requests answered here: they ask nothing of the meet, so none of this is called for
// them. Past the cap, the others get these answers: the ones for nothing found.
class RequestRouter::NoMeet final : public AnswerOperations, public ResultsOperations
{
public:
    QString startListAnswer(quint32, quint32, quint32, quint32, StartListLayout) override
    {
        return QStringLiteral("NOK");
    }
    QString athleteAnswer(quint32, const QString &, AthleteAnswerLayout) override
    {
        return QStringLiteral("0,,,,,\r");
    }
    QString scheduleAnswer() override { return QString(); }
    QString scheduleRequestAnswer(quint32, quint32, quint32, const QString &) override
    {
        return QStringLiteral("NOK");
    }
    void nextEventNotice(const QString &) override {}
    bool processResults(const QString &body, bool fromFinishLynx) override
    {
        if (refusedResults)
            refusedResults(body, fromFinishLynx);
        return false;
    }

    // A results body refused while too many requests wait: it must still reach the journal.
    std::function<void(const QString &body, bool fromFinishLynx)> refusedResults;
};

RequestRouter::RequestRouter(LineLink &line, MeetDatabaseQueue &meet,
                             std::function<MeetChoice()> choiceNow, CodeSet codeSet,
                             const QString &journalPath, QObject *parent)
    : QObject(parent), line(line), meet(meet), codeSet(codeSet), journalPath(journalPath),
      noMeet(std::make_unique<NoMeet>()), choiceNow(std::move(choiceNow))
{
    noMeet->refusedResults = [this](const QString &body, bool fromFinishLynx) {
        refuseResults(body, fromFinishLynx);
    };
    localDispatcher = std::make_unique<HytekDispatcher>(*noMeet, *noMeet);
    localDispatcher->setCodeSet(codeSet);
}

RequestRouter::~RequestRouter() = default;

void RequestRouter::handlePacket(const QByteArray &packet)
{
    // A request that needs no database, with nothing waiting ahead of it, is answered here and at
    // once: a ping must not queue behind the database's work, nor wait for a choice to settle
    // (a bridge started while the database is away answers the timing software at once).
    if (pending.isEmpty() && held.isEmpty() && HytekDispatcher::needsNoOperations(packet)) {
        answerHere(packet);
        return;
    }

    // A flood (a burst over TCP, a peer sending in a loop) while the database is slow must not
    // pile up without end: past the cap, a request gets its failure answer at once.
    if (requestsInProgress() >= kMaxWaitingRequests) {
        refuse(packet);
        return;
    }
    Waiting arriving;
    arriving.bytes = packet;
    arriving.connection = line.connectionNumber();
    arriving.since.start();
    arriving.arrived = QDeadlineTimer::current();
    if (holding)
        held.append(arriving);
    else
        dispatch(arriving);
}

void RequestRouter::release()
{
    holding = false;
    const QList<Waiting> waiting = std::exchange(held, {});
    for (const Waiting &packet : waiting)
        dispatch(packet);
}

void RequestRouter::dispatch(const Waiting &packet)
{
    pending.enqueue(packet);
    meet.answer(packet.bytes, choiceNow(), packet.arrived);
}

void RequestRouter::refuse(const QByteArray &packet)
{
    // One line per flood, not one per request while it lasts.
    if (!flooding)
        qCWarning(lcCore).noquote()
            << kMaxWaitingRequests
            << "requests are waiting for the meet database: the next ones get their failure "
               "answer at once until the queue has emptied";
    flooding = true;
    ++refusedCount;
    answerHere(packet);
}

void RequestRouter::answerHere(const QByteArray &packet)
{
    QElapsedTimer since;
    since.start();
    if (const std::optional<HytekReply> reply = localDispatcher->handle(packet))
        line.sendPacket(hytek::encodeReply(reply->code, reply->body, reply->withChecksum, codeSet));
    if (hytek::isValidPacket(packet))
        Q_EMIT requestAnswered(hytek::splitPacket(packet).code, since.elapsed());
}

void RequestRouter::refuseResults(const QString &body, bool fromFinishLynx)
{
    ResultsReport report;
    report.requestCode = fromFinishLynx ? QStringLiteral("RFL") : QStringLiteral("REM");
    report.reason =
        QStringLiteral("not stored: %1 requests were already waiting for the meet database")
            .arg(kMaxWaitingRequests);
    report.heat = readResultsTable(body, fromFinishLynx).heat;
    // The journal is appended to whole entries at a time, so this and the database thread's
    // intake may both write to it.
    // The competition and session it was meant for; the database is the one in use when it is
    // sent again.
    JournalPlace place;
    const MeetChoice choice = choiceNow();
    place.competition = choice.competition;
    place.session = choice.session;
    report.journalled =
        ResultsJournal(journalPath).append(report.requestCode, report.reason, body, place);
    Q_EMIT resultsHandled(report);
}

void RequestRouter::onAnswered(const QString &code, const QByteArray &reply)
{
    if (pending.isEmpty())
        return;
    const Waiting request = pending.dequeue();
    if (pending.isEmpty() && held.isEmpty())
        flooding = false;
    if (!reply.isEmpty()) {
        // A reply meant for a connection that has gone would reach the next peer as an answer
        // to a question it never asked.
        if (request.connection == line.connectionNumber())
            line.sendPacket(reply);
        else
            qCInfo(lcCore).noquote()
                << "dropped the" << code << "reply: the line it was asked on is gone";
    }
    if (!code.isEmpty())
        Q_EMIT requestAnswered(code, request.since.elapsed());
}
