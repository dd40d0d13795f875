#pragma once

// The operator's choice of competition and session, as two plain numbers: what a request is
// answered in, taken when the request arrives, so that the operator may change the choice while
// an earlier request is still being answered. The answers and the results intake hold a reference
// to one and read it afresh for every request.
struct MeetChoice
{
    int competition = 0; // 0 when no competition is chosen
    int session = 0;     // 0 for all sessions ("<alle>", or no session list)

    MeetChoice() = default;
    MeetChoice(int competition, int session) : competition(competition), session(session) {}
};
