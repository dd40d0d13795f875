#include "core/meetservice.h"

#include "answers/meetanswers.h"
#include "database/meetcatalog.h"
#include "database/meetdatabase.h"
#include "journal/journalreader.h"
#include "journal/outagedelivery.h"
#include "journal/resendqueue.h"
#include "protocol/hytekdispatcher.h"
#include "protocol/hytekpacket.h"
#include "results/intakestore.h"
#include "results/resultsintake.h"
#include "results/resultslog.h"

#include <QDateTime>

MeetService::MeetService(const DatabaseSettings &settings, const QString &journalPath,
                         CodeSet codeSet, QObject *parent)
    : QObject(parent), db(std::make_unique<MeetDatabase>(settings)), journal(journalPath),
      codeSet(codeSet)
{
    answers = std::make_unique<MeetAnswers>(choice, *db);
    intake = std::make_unique<ResultsIntake>(choice, *db, journal);
    intake->setListener([this](const ResultsReport &report) {
        if (report.journalled && !report.stored)
            outageEntriesMayWait = true;
        Q_EMIT resultsHandled(report);
    });
    dispatcher = std::make_unique<HytekDispatcher>(*answers, *intake);
    dispatcher->setCodeSet(codeSet);
    resendStore = std::make_unique<IntakeStore>(
        choice, *db, *intake, IntakeStore::Limit::EachEntryOneRequest, [this] { reportLink(); });
    resends = new ResendQueue(journal, *resendStore, this);
    connect(resends, &ResendQueue::resent, this, [this](const ResendRun &run) {
        resendsUnderWay = qMax(0, resendsUnderWay - 1);
        if (deliveryUnderWay) {
            deliveryUnderWay = false;
            intake->setDeliveringAgain(false);
            // A server that links but does not take the bodies (it hangs, or fails each one
            // for want of time) is not asked again at every beat: each run that stored nothing
            // doubles the pause, up to five minutes.
            constexpr int kLongestPauseMs = 5 * 60 * 1000;
            deliveryPauseMs = run.storedCount() > 0 || run.outcomes.isEmpty()
                                  ? 0
                                  : qBound(2000, deliveryPauseMs * 2, kLongestPauseMs);
            nextDelivery.setRemainingTime(deliveryPauseMs);
        }
        Q_EMIT journalResent(run);
    });
    // A child, so that it moves to the database thread with the service.
    serverWatch.setParent(this);
    connect(&serverWatch, &QTimer::timeout, this, &MeetService::watchServers);
}

MeetService::~MeetService() = default;

std::shared_ptr<MeetDatabase::Stopper> MeetService::databaseStopper() const
{
    return db->stopper();
}

void MeetService::answer(const QByteArray &packet, int competitionId, int sessionId,
                         const QDeadlineTimer &arrived)
{
    choice = MeetChoice(competitionId, sessionId);
    std::optional<HytekReply> reply;
    {
        // Whatever the request asks of the database, it gets its answer within the time limit.
        const MeetDatabase::Request scope(*db, arrived);
        reply = dispatcher->handle(packet);
    }
    const QString code = hytek::isValidPacket(packet) ? hytek::splitPacket(packet).code : QString();
    Q_EMIT answered(
        code, reply ? hytek::encodeReply(reply->code, reply->body, reply->withChecksum, codeSet)
                    : QByteArray());
    reportLink();
}

void MeetService::useServer(const DatabaseSettings &settings)
{
    db->useSettings(settings);
    db->connectNow();
    // Another server's link is news even when it is in the same state as the last one's.
    linkState = -1;
    reportLink();
    serverChosen = true;
    // Started here, on the database thread that the service runs on.
    serverWatch.setInterval(qBound(200, settings.retryIntervalMs, 2000));
    if (!serverWatch.isActive())
        serverWatch.start();
}

void MeetService::watchServers()
{
    if (!serverChosen)
        return;
    // Never waits: the search runs aside while the standby answers the reads.
    if (db->isOpen() && !db->acceptsWrites())
        db->lookForPrimary();
    reportLink();
    deliverAfterOutage();
}

void MeetService::deliverAfterOutage()
{
    if (!outageEntriesMayWait || resendsUnderWay > 0 || !nextDelivery.hasExpired())
        return;
    const QStringList keys =
        entriesToDeliver(readResultsJournal(journal.path()), resendStore->here());
    if (keys.isEmpty()) {
        outageEntriesMayWait = false;
        return;
    }
    // Results wait: the database is asked by itself (at most once per retry interval) rather
    // than when the line's next request comes; a connection that died meanwhile is noticed here.
    // Briefly, since a request may arrive meanwhile and would wait for the attempt.
    constexpr int kAttemptAsideMs = 500;
    db->connectWithin(kAttemptAsideMs);
    reportLink();
    if (!db->acceptsWrites())
        return;
    qCInfo(lcResults).noquote()
        << QStringLiteral("the meet database takes writes again (%1): delivering %2 results "
                          "journalled while it could not take them")
               .arg(db->serverInUse())
               .arg(keys.size());
    // What a cut-off attempt stored already is not stored twice.
    intake->setDeliveringAgain(true);
    deliveryUnderWay = true;
    ++resendsUnderWay;
    resends->ask(keys, 0, ResultsJournal::Sender::AfterOutage);
}

void MeetService::loadCompetitions()
{
    const MeetDatabase::Request scope(*db);
    const std::optional<QList<IdName>> competitions = ::loadCompetitions(*db);
    reportLink();
    // A list the server refused stays empty; one it could not be asked for is asked again.
    Q_EMIT competitionsLoaded(competitions.value_or(QList<IdName>()),
                              competitions.has_value() || (db->isLinkUp() && !db->timeRanOut()));
}

void MeetService::loadSessions(int competitionId)
{
    const MeetDatabase::Request scope(*db);
    const std::optional<QList<IdName>> sessions = ::loadSessions(*db, competitionId);
    reportLink();
    Q_EMIT sessionsLoaded(competitionId, sessions.value_or(QList<IdName>()),
                          sessions.has_value() || (db->isLinkUp() && !db->timeRanOut()));
}

void MeetService::resendJournal(const QStringList &keys, int competitionId)
{
    ++resendsUnderWay;
    resends->ask(keys, competitionId);
}

void MeetService::reportLink()
{
    const QString server = db->serverInUse();
    const int writes = db->acceptsWrites() ? 1 : 0;
    if (server != reportedServer || writes != reportedWrites) {
        reportedServer = server;
        reportedWrites = writes;
        Q_EMIT databaseServerInUse(server, writes == 1);
    }
    const int state = db->isLinkUp() ? 1 : 0;
    if (state == linkState)
        return;
    linkState = state;
    Q_EMIT databaseLinkChanged(state == 1, db->linkError());
}
