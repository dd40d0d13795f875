#pragma once

#include "journal/journalstore.h"

#include <functional>

struct MeetChoice;
class MeetDatabase;
class ResultsIntake;

// Journal entries stored again through the results intake: the intake's context is set to the
// competition the journal's rules name before each entry, and each entry is one request on the
// connection, with the request's time limit, unless the owner runs them without (a one-shot
// command that waits as long as the database takes). afterEach runs once an entry is done: the
// database thread reports the link's state there.
class IntakeStore final : public JournalStore
{
public:
    enum class Limit
    {
        EachEntryOneRequest,
        None,
    };

    IntakeStore(MeetChoice &choice, MeetDatabase &db, ResultsIntake &intake,
                Limit limit = Limit::EachEntryOneRequest, std::function<void()> afterEach = {});

    JournalPlace here() const override;
    Stored storeAgain(const JournalEntry &entry, const JournalPlace &place) override;

private:
    MeetChoice &choice;
    MeetDatabase &db;
    ResultsIntake &intake;
    Limit limit;
    std::function<void()> afterEach;
};
