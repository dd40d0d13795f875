#pragma once

// The operator's choice of competition and session, read afresh for every request.
class MeetContext
{
public:
    virtual ~MeetContext() = default;

    // 0 when no competition is chosen.
    virtual int currentCompetitionId() const = 0;
    // 0 for all sessions ("<alle>", or no session list).
    virtual int currentSessionId() const = 0;
};

// A choice as two plain numbers: what a request is answered in, taken when the request arrives,
// so that the operator may change the choice while an earlier request is still being answered.
struct MeetChoice final : MeetContext
{
    int competition = 0;
    int session = 0;

    MeetChoice() = default;
    MeetChoice(int competition, int session) : competition(competition), session(session) {}

    int currentCompetitionId() const override { return competition; }
    int currentSessionId() const override { return session; }
};
