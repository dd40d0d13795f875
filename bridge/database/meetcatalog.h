#pragma once

#include "idnamelistmodel.h"

class MeetDatabase;

// The competitions, newest start date first.
QList<IdName> loadCompetitions(MeetDatabase &db);
// The sessions of one competition, earliest date first.
QList<IdName> loadSessions(MeetDatabase &db, int competitionId);
