#pragma once

#include "protocol/answeroperations.h"

#include <QDate>
#include <QString>

// One competitor found by the athlete lookup, as the statement delivers it.
struct AthleteEntry
{
    QString bib;
    QString gender; // as stored: "M" or "W" (older imports also hold "m" or nothing)
    QString lastName;
    QString firstName;
    QDate birthDate; // invalid when none is stored: the year field then reads 0
    QString team;
};

enum class GenderRestriction
{
    Men,
    Women,
    Anyone
};

// The protocol's gender letter, case-sensitively: "M..." men, "F..." women (stored as W),
// anything else no restriction.
GenderRestriction genderRestriction(const QString &gender);

// The gender the statement filters on, as the database stores it: "M", "W", or empty for anyone.
QString genderLetter(GenderRestriction restriction);

// The answer when nobody matches: a zero and five empty fields.
QString athleteNotFound();

// The answer for one competitor, in the layout of the request (IDM or IRQ).
QString athleteLine(AthleteAnswerLayout layout, const AthleteEntry &entry);
