#pragma once

#include "protocol/heatnumbers.h"

#include <QMetaType>
#include <QString>

// What became of one results body (from the line, a results file or the journal), for whoever
// shows the operator how the results are doing.
struct ResultsReport
{
    QString requestCode; // "RFL" or "REM"
    HeatNumbers heat;    // as the header names it; all 0 when it could not be read
    bool stored = false; // every statement took effect
    QString reason;      // what did not reach the database; empty when all did
    bool journalled = false;
    // Stored in full, it superseded entries that waited in the journal for the same heat.
    bool superseded = false;
};

Q_DECLARE_METATYPE(ResultsReport)
