#include "answers/athleteformat.h"
#include "answers/meetanswers.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "database/meetstatements.h"

QString MeetAnswers::athleteAnswer(quint32 number, const QString &gender,
                                   AthleteAnswerLayout layout)
{
    const int competitionId = choice.competition;
    if (competitionId == 0 || number == 0)
        return athleteNotFound();

    // The number is the bib or the federation licence number, as numbers: "042" and "42" are
    // the same.
    const SqlResult result =
        db.run(meetsql::kAthlete, {competitionId, number, genderLetter(genderRestriction(gender))});

    if (layout == AthleteAnswerLayout::ForAthleteInfo && result.rows.size() > 1)
        return QStringLiteral("AMB");
    if (result.rows.isEmpty())
        return athleteNotFound();

    // Several matches with IDM: the first row the server returns, as the timing software only
    // takes one.
    const QVariantList &row = result.rows.first();
    AthleteEntry entry;
    entry.bib = row.value(0).toString();
    entry.gender = row.value(1).toString();
    entry.lastName = row.value(2).toString();
    entry.firstName = row.value(3).toString();
    entry.birthDate = row.value(4).toDate();
    entry.team = row.value(5).toString();
    return athleteLine(layout, entry);
}
