#include "core/meetservice.h"

#include "answers/meetanswers.h"
#include "database/meetcatalog.h"
#include "database/meetdatabase.h"
#include "journal/resendqueue.h"
#include "protocol/hytekdispatcher.h"
#include "protocol/hytekpacket.h"
#include "results/intakestore.h"
#include "results/resultsintake.h"

MeetService::MeetService(const DatabaseSettings &settings, const QString &journalPath,
                         CodeSet codeSet, QObject *parent)
    : QObject(parent), db(std::make_unique<MeetDatabase>(settings)), journal(journalPath),
      codeSet(codeSet)
{
    answers = std::make_unique<MeetAnswers>(choice, *db);
    intake = std::make_unique<ResultsIntake>(choice, *db, journal);
    intake->setListener([this](const ResultsReport &report) { Q_EMIT resultsHandled(report); });
    dispatcher = std::make_unique<HytekDispatcher>(*answers, *intake);
    dispatcher->setCodeSet(codeSet);
    resendStore = std::make_unique<IntakeStore>(
        choice, *db, *intake, IntakeStore::Limit::EachEntryOneRequest, [this] { reportLink(); });
    resends = new ResendQueue(journal, *resendStore, this);
    connect(resends, &ResendQueue::resent, this, &MeetService::journalResent);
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
    resends->ask(keys, competitionId);
}

void MeetService::reportLink()
{
    const int state = db->isLinkUp() ? 1 : 0;
    if (state == linkState)
        return;
    linkState = state;
    Q_EMIT databaseLinkChanged(state == 1, db->linkError());
}
