#pragma once

// The operator's choice of competition and session as two plain numbers, in place of the
// window's combo boxes.

#include "meetcontext.h"

struct FixedContext : MeetContext
{
    int competition = 0;
    int session = 0;

    int currentCompetitionId() const override { return competition; }
    int currentSessionId() const override { return session; }
};
