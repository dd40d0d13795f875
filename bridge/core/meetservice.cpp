#include "core/meetservice.h"

#include "answers/meetanswers.h"
#include "core/corelog.h"
#include "database/databasesettings.h"
#include "database/meetcatalog.h"
#include "database/meetdatabase.h"
#include "protocol/hytekdispatcher.h"
#include "protocol/hytekpacket.h"

#include <QElapsedTimer>

MeetService::MeetService(const QString &journalPath, QObject *parent)
    : QObject(parent), db(std::make_unique<MeetDatabase>(*DatabaseSettings::instance())),
      journal(journalPath)
{
    answers = std::make_unique<MeetAnswers>(choice, *db);
    intake = std::make_unique<ResultsIntake>(choice, *db, journal);
    intake->setListener([this](const ResultsIntake::Report &report) {
        Q_EMIT resultsHandled(report.requestCode, report.heat.eventNumber, report.heat.roundNumber,
                              report.heat.heatNumber, report.stored, report.reason,
                              report.journalled);
    });
    dispatcher = std::make_unique<HytekDispatcher>(*answers, *intake);
}

MeetService::~MeetService() = default;

void MeetService::answer(quint64 request, const QByteArray &packet, int competitionId,
                         int sessionId)
{
    QElapsedTimer timer;
    timer.start();
    choice = MeetChoice(competitionId, sessionId);
    const quint64 statementsBefore = db->statementCount();
    const std::optional<HytekReply> reply = dispatcher->handle(packet);
    const QString code = hytek::isValidPacket(packet) ? hytek::splitPacket(packet).code : QString();
    Q_EMIT answered(request, code,
                    reply ? hytek::encodeReply(reply->code, reply->body, reply->withChecksum)
                          : QByteArray(),
                    timer.elapsed());
    if (db->statementCount() != statementsBefore)
        reportLink();
}

void MeetService::useServer(const QString &host, int port, const QString &database,
                            const QString &user, const QString &password)
{
    DatabaseSettings &settings = *DatabaseSettings::instance();
    if (!database.isNull())
        settings.databaseName = database;
    if (!user.isNull())
        settings.userName = user;
    if (!password.isNull())
        settings.password = password;
    if (port > 0)
        settings.port = port;
    qCInfo(lcCore).noquote() << "using the meet database on" << host << "port" << settings.port;
    settings.setHost(host);
}

void MeetService::loadCompetitions()
{
    const std::optional<QList<IdName>> competitions = ::loadCompetitions(*db);
    reportLink();
    Q_EMIT competitionsLoaded(competitions.value_or(QList<IdName>()), competitions.has_value());
}

void MeetService::loadSessions(int competitionId)
{
    const std::optional<QList<IdName>> sessions = ::loadSessions(*db, competitionId);
    reportLink();
    Q_EMIT sessionsLoaded(competitionId, sessions.value_or(QList<IdName>()), sessions.has_value());
}

void MeetService::reportLink()
{
    const int state = db->isLinkUp() ? 1 : 0;
    if (state == linkState)
        return;
    linkState = state;
    Q_EMIT databaseLinkChanged(state == 1, db->linkError());
}
