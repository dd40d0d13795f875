#pragma once

#include "protocol/heatnumbers.h"

#include <QList>
#include <QString>

// A results file the timing software writes per heat (.lif): a header line
// "event,round,heat,event name,wind,wind unit,..." and result lines
// "place,ID,lane,last name,first name,affiliation,time,...". Fields past those are left as they
// are (the intake does not read them), so files of any width read alike. It is the table an RFL
// request carries on the serial line, so it is handed to the results intake as an RFL body. The
// file's name follows the event's name and says nothing reliable about the heat; the header does.
struct LifFile
{
    // The table in the intake's layout: lines joined by CR, fields joined by commas and never
    // quoted. Comment lines (";...") and blank lines are left out; quoted fields are unquoted, a
    // comma inside one becomes a blank (the intake splits at every comma and does not use the
    // name fields), and control characters are removed. Lines too short for the intake are
    // passed through, so that the intake counts them as it does on the serial line. Filled also
    // when there is a problem, for the results journal.
    QString body;
    // Event, round and heat of the header, read as the intake reads them; all 0 when the header
    // does not begin with three unsigned numbers.
    HeatNumbers heat;
    // Lines of the file (from 1) left out because their time field holds no digit: an athlete the
    // timing software did not place (DNF, DNS, DQ, or place and time left empty). Handed on, such
    // a line would store 0 seconds, a time nobody ran, over what the meet's officials entered.
    QList<int> unplacedLines;
    // Why the file cannot be stored at all (it is empty, its first line is no heat header, no
    // result line follows); empty when the body can go to the intake.
    QString problem;

    bool isUsable() const { return problem.isEmpty(); }
};

// Reads a file's text (decodeLynxFile gives it). Line ends may be CR LF, CR or LF.
LifFile readLifFile(const QString &text);
