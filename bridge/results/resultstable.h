#pragma once

#include "database/heatlookup.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The results table that FinishLynx sends with RFL and REM, and the values the meet database is
// given for it. Nothing here touches the database; the functions are pure and tested from tables.
//
// The table: lines separated by carriage returns (empty lines dropped, line feeds are not
// separators), fields separated by commas (empty fields count, nothing trimmed). The first line
// names the heat, every further line is one result. RFL and REM put the values in different
// fields:
//
//             header: event round heat wind     result line: bib lane time   used from
//   RFL               0     1     2    4                     1   2    6      7 fields
//   REM               0     1     2    5                     2   -    7      8 fields

// The lines of a body, empty ones dropped.
QStringList resultLines(const QString &body);

// Seconds for a time text such as "10.23", "1:05.4" or "1:02:03.45". The part after the last
// point is the fraction ("045" is 0.045); the part before it is split at ":" into clock fields,
// each worth 60 times the field to its right. A field that is not a run of decimal digits (blanks
// around it allowed) counts as 0, so "DNF" and the empty text give 0 seconds.
double raceTimeToSeconds(const QString &time);

// "PHM" when the time has exactly one point and exactly one character after it (a time given to
// the tenth), otherwise "PHF".
QString timingCode(const QString &time);

// The seconds as the meet database is given them: at most 6 significant digits, no trailing
// zeros, a point as decimal separator, exponent notation only for very large or small values.
QString secondsText(double seconds);

// The wind field with every "m/s" removed, in any case; spaces and signs stay.
QString windText(const QString &windField);

// The wind as a number for the meet database. Blank text means no wind was measured (NULL). Any
// other text that is not a plain decimal number ("+1.2", "-0.4", ".5") is rejected, so that one
// odd wind reading cannot make the result call fail for every line of the heat. A number with
// more digits than a wind gauge gives (three before the point, three after) is no reading either:
// a run of hundreds of digits would reach the database as a number no double can hold.
struct WindReading
{
    enum Kind
    {
        NotMeasured,
        Number,
        NotANumber
    };
    Kind kind = NotMeasured;
    QString number; // the decimal text, blanks removed, when kind is Number
};
WindReading readWind(const QString &windText);

// The bib as a number, for matching the bibs of the heat ("042" and "42" are both 42). Blanks
// around the digits are allowed; anything else, or a number too large, matches nobody.
std::optional<qint64> bibNumber(const QString &bib);

// The lane of an RFL line: an unsigned decimal number, 0 when the text is not one.
quint32 laneNumber(const QString &lane);

// One result line, read once into the values the meet database is given.
struct ResultLine
{
    int lineNumber = 0; // 1 for the first line after the header, for log and journal texts
    QString bib;        // as it arrived, for log and journal texts
    quint32 lane = 0;   // always 0 for REM
    QString time;       // as it arrived
    std::optional<qint64> bibNumber; // none: the bib matches nobody
    double seconds = 0;
    QString timingCode;
};

struct ResultsTable
{
    // Why nothing can be stored (no result lines, a header too short); empty when the table can.
    QString problem;
    HeatNumbers heat;
    QString wind; // already with "m/s" removed
    WindReading windReading;
    QList<ResultLine> lines;
    QList<int> shortLines; // line numbers passed over because they have too few fields

    bool isUsable() const { return problem.isEmpty(); }
};

// Reads a body: fromFinishLynx is true for RFL, false for REM.
ResultsTable readResultsTable(const QString &body, bool fromFinishLynx);
