#pragma once

#include "lynx/lynxfiles.h"

#include <QList>

#include <optional>

class MeetDatabase;
struct MeetChoice;

// What the timing software's input files hold for a choice of competition and session: the same
// heats, in the same order and with the same filters, as the full schedule (SCM); each with its
// competitors and lanes as the start list has them; and the competition's people, as the athlete
// answer finds them.
struct LynxMeetData
{
    QList<LynxHeat> heats;
    QList<LynxPerson> people;
};

// Three round trips whatever the size of the meet: the schedule, every heat's start list, the
// people. No value when the database could not give all of it: files half filled would replace
// good ones.
std::optional<LynxMeetData> readLynxMeetData(MeetDatabase &db, const MeetChoice &choice);
