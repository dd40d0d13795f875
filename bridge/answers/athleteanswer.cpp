#include "answers/athleteformat.h"
#include "answers/meetanswers.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"

namespace {

// Bibs and licence numbers are text. The server casts one to a number only when it reads as one
// (digits with an optional sign, decimal point and short exponent, blanks around them: what the
// numeric type accepts, short of exponents large enough to overflow it). Without this guard a
// single bib such as "12a", or an empty one, anywhere in the rows the server happens to evaluate
// makes the whole statement fail, and every lookup then reads as "not found". A text that is not
// a number now simply never matches.
const char *const kMatchesNumber =
    "CASE WHEN %1 ~ '^\\s*[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]{1,3})?\\s*$' "
    "THEN CAST(%1 AS numeric) = ? ELSE false END";

QString matchesNumber(const char *column)
{
    return QString::fromLatin1(kMatchesNumber).arg(QLatin1String(column));
}

} // namespace

QString MeetAnswers::athleteAnswer(quint32 number, const QString &gender,
                                   AthleteAnswerLayout layout)
{
    const int competitionId = context.currentCompetitionId();
    if (competitionId == 0 || number == 0)
        return athleteNotFound();

    // The number is the bib or the federation licence number, as numbers: "042" and "42" are
    // the same.
    const QString sql =
        QStringLiteral("SELECT competitors.bib, athletes.gender, athletes.lastname, "
                       "athletes.firstname, athletes.birthdate, teams.name FROM athletes, "
                       "competitors, licenses, teams WHERE competitors.competition = ? AND (") +
        matchesNumber("licenses.licensenumber") + QStringLiteral(" OR ") +
        matchesNumber("competitors.bib") +
        QStringLiteral(") AND competitors.athlete = athletes.id AND competitors.license = "
                       "licenses.id AND licenses.team = teams.id ") +
        genderCondition(genderRestriction(gender));
    const SqlResult result = db.run(sql, {competitionId, number, number});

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
