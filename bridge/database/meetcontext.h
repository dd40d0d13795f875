#pragma once

// The operator's choice of competition and session, read afresh for every request. The dialog
// answers from its combo boxes; tests answer with two numbers.
class MeetContext
{
public:
    virtual ~MeetContext() = default;

    // 0 when no competition is chosen.
    virtual int currentCompetitionId() const = 0;
    // 0 for all sessions ("<alle>", or no session list).
    virtual int currentSessionId() const = 0;
};
