#include "answers/meetanswers.h"

#include "answers/startlistformat.h"
#include "database/heatlookup.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"

#include <QStringList>

MeetAnswers::MeetAnswers(MeetContext &context, MeetDatabase &db) : context(context), db(db) {}

QString MeetAnswers::startListAnswer(quint32 eventNumber, quint32 roundNumber, quint32 heatNumber,
                                     quint32 extraNumber, StartListLayout layout)
{
    const QString notFound = QStringLiteral("NOK");
    const int competitionId = context.currentCompetitionId();
    if (competitionId == 0)
        return notFound;

    const ResolvedHeat heat =
        resolveHeat(db, competitionId, {eventNumber, roundNumber, heatNumber});
    if (!heat.isResolved())
        return notFound;

    QString answer = startListHeader(layout, eventNumber, roundNumber, heatNumber, extraNumber,
                                     heat.eventName, heat.roundName);

    // A participation with several participants (a relay team) is listed once, by the
    // participant with seqno 1.
    const SqlResult rows = db.run(
        QStringLiteral(
            "SELECT p.participations_laneorder, c.competitors_bib, c.athletes_firstname, "
            "c.athletes_lastname, c.athletes_birthdate, c.teams_name, p.participations_id FROM "
            "(_participants p JOIN participants p1 ON p.participants_id = p1.id) JOIN "
            "_competitors c ON p.competitors_license = c.licenses_id WHERE "
            "p.participations_heat = ? AND p1.seqno = 1 ORDER BY p.participations_laneorder "
            "ASC"),
        {heat.heatId});
    // Without its entries the heading alone would read as a heat with nobody in it, and
    // FinishLynx would take that start list in place of the one it has.
    if (!rows.ok)
        return notFound;
    for (const QVariantList &row : rows.rows) {
        StartListEntry entry;
        entry.lane = static_cast<quint32>(row.value(0).toInt());
        entry.bib = row.value(1).toString();
        entry.firstName = row.value(2).toString();
        entry.lastName = row.value(3).toString();
        entry.birthDate = row.value(4).toDate();
        entry.team = row.value(5).toString();
        entry.participationId = row.value(6).toUInt();
        answer += startListLine(layout, entry);
    }
    return answer;
}

void MeetAnswers::nextEventNotice(const QString &body)
{
    const QStringList parts = body.split(QLatin1Char(','));
    if (parts.size() < 3)
        return;
    const HeatNumbers numbers{parts[0].toUInt(), parts[1].toUInt(), parts[2].toUInt()};
    const int heatId = findHeatIdAnyCompetition(db, numbers);
    if (heatId == 0)
        return;
    db.run(QStringLiteral("INSERT INTO whatishappening (type, data) VALUES ('quillotek next "
                          "event', ?)"),
           {QString(QString::number(static_cast<quint32>(heatId)) +
                    QStringLiteral(";hytek emulator"))});
}
