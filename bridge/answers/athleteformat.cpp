/*
 * Maps the protocol's gender text to the letter the database stores, and builds the answer lines
 * for athlete lookups. Each line is comma-separated and ends in a carriage return; text fields go
 * through csvField, while gender and year are written as they are.
 */
#include "answers/athleteformat.h"

#include "protocol/csvfield.h"

GenderRestriction genderRestriction(const QString &gender)
{
    // The test is case-sensitive, so "m..." or "f..." give Anyone and no gender filter.
    if (gender.startsWith(QLatin1Char('M')))
        return GenderRestriction::Men;
    if (gender.startsWith(QLatin1Char('F')))
        return GenderRestriction::Women;
    return GenderRestriction::Anyone;
}

QString genderLetter(GenderRestriction restriction)
{
    switch (restriction) {
    case GenderRestriction::Men:
        return QStringLiteral("M");
    case GenderRestriction::Women:
        return QStringLiteral("W");
    case GenderRestriction::Anyone:
        break;
    }
    return QStringLiteral("");
}

QString athleteNotFound()
{
    return QStringLiteral("0,,,,,\r");
}

QString athleteLine(AthleteAnswerLayout layout, const AthleteEntry &entry)
{
    // A missing birth date gives year "0"; a date such as 1998-03-05 gives "1998".
    const QString year = QString::number(entry.birthDate.isValid() ? entry.birthDate.year() : 0);
    if (layout == AthleteAnswerLayout::ForCompetitorId) {
        // Only a stored text beginning with an upper-case M is a man; W, "m" and nothing are F.
        const QString gender =
            entry.gender.startsWith(QLatin1Char('M')) ? QStringLiteral("M") : QStringLiteral("F");
        return csvField(entry.bib) + QLatin1Char(',') + gender + QLatin1Char(',') +
               csvField(entry.lastName) + QLatin1Char(',') + csvField(entry.firstName) +
               QLatin1Char(',') + year + QLatin1Char(',') + csvField(entry.team) +
               QLatin1Char('\r');
    }
    // The IRQ layout has no gender field; the year goes inside the team field, so team "Club" with
    // 1998 becomes the single field "Club (1998)".
    return csvField(entry.bib) + QLatin1Char(',') + csvField(entry.lastName) + QLatin1Char(',') +
           csvField(entry.firstName) + QLatin1Char(',') +
           csvField(entry.team + QStringLiteral(" (") + year + QLatin1Char(')')) +
           QLatin1Char('\r');
}
