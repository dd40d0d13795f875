#pragma once

#include "database/idnamelistmodel.h"

class MeetDatabase;

#include <optional>

// The competitions, newest start date first; no value when they could not be read.
std::optional<QList<IdName>> loadCompetitions(MeetDatabase &db);
// The sessions of one competition, earliest date first; no value when they could not be read.
std::optional<QList<IdName>> loadSessions(MeetDatabase &db, int competitionId);
