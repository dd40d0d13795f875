#pragma once

#include "answeroperations.h"

// Stores the results the timing software sends. Until the meet database is connected nothing can
// be stored, and saying so is the honest answer.
class ResultsIntake : public ResultsOperations
{
public:
    bool processResults(const QString &body, bool fromFinishLynx) override;
};
