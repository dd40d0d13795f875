#include "answers/meetanswers.h"

#include "answers/startlistformat.h"
#include "database/heatlookup.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "database/meetstatements.h"

#include <QStringList>

MeetAnswers::MeetAnswers(const MeetChoice &choice, MeetDatabase &db) : choice(choice), db(db) {}

QString MeetAnswers::startListAnswer(quint32 eventNumber, quint32 roundNumber, quint32 heatNumber,
                                     quint32 extraNumber, StartListLayout layout)
{
    const QString notFound = QStringLiteral("NOK");
    const int competitionId = choice.competition;
    if (competitionId == 0)
        return notFound;

    // The heat and its competitors in one round trip. Without its entries the heading alone would
    // read as a heat with nobody in it, and FinishLynx would take that start list in place of the
    // one it has: a failed statement is "NOK" too.
    const SqlResult rows =
        db.run(meetsql::kStartList, {competitionId, eventNumber, roundNumber, heatNumber});
    if (!rows.ok || rows.rows.isEmpty())
        return notFound;
    const ResolvedHeat heat = resolvedHeatFromRow(rows.rows.first());
    if (!heat.isResolved())
        return notFound;

    QString answer = startListHeader(layout, eventNumber, roundNumber, heatNumber, extraNumber,
                                     heat.eventName, heat.roundName);
    for (const QVariantList &row : rows.rows) {
        if (const std::optional<StartListEntry> entry = startListEntryOf(row))
            answer += startListLine(layout, *entry);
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
    db.run(meetsql::kNextEventNotice,
           {QString(QString::number(static_cast<quint32>(heatId)) +
                    QStringLiteral(";hytek emulator"))},
           MeetDatabase::Effect::Writes);
}
