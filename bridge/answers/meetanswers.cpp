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

    // The heat and its competitors in one round trip; a failed statement is "NOK" too.
    const SqlResult rows =
        db.run(meetsql::kStartList, {competitionId, eventNumber, roundNumber, heatNumber});
    if (!rows.ok)
        return notFound;
    return startListText(layout, {eventNumber, roundNumber, heatNumber}, extraNumber, rows.rows);
}

void MeetAnswers::nextEventNotice(const QString &body)
{
    const QStringList parts = body.split(QLatin1Char(','));
    if (parts.size() < 3)
        return;
    // The heat is found and the notice written in one statement: nothing is written when no
    // heat has these numbers. It goes in a transaction block behind the bridges' lock, in one
    // round trip, so that two finish lines relaying the same next event write it once.
    db.runEach({Statement{meetsql::kBegin, {}}, Statement{meetsql::kNextEventLock, {}},
                Statement{meetsql::kNextEventNotice,
                          {parts[0].toUInt(), parts[1].toUInt(), parts[2].toUInt()}},
                Statement{meetsql::kCommit, {}}},
               MeetDatabase::Effect::Writes);
}
