#include "resultsintake.h"

bool ResultsIntake::processResults(const QString &, bool)
{
    return false;
}
