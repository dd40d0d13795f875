#pragma once

// What the line benchmark sends: the requests FinishLynx makes during a meet, aimed at heats and
// athletes that exist in the meet being measured.

#include <QByteArray>
#include <QList>
#include <QString>

class MeetDatabase;

struct HeatEntry
{
    QByteArray bib;
    int lane = 0;
    QByteArray gender; // as FinishLynx gives it: M or F
};

struct HeatRef
{
    int event = 0;
    int round = 0;
    int heat = 0;
    QList<HeatEntry> entries; // by lane, with a bib

    QByteArray numbers() const; // "E,R,H"
};

struct MeetPlan
{
    QString title;
    int competitionId = 0;
    // A heat with entries in the middle of the schedule: start lists, navigation, results.
    HeatRef heat;
    // A number and gender that name exactly one competitor (bib or licence number).
    QByteArray athleteNumber;
    QByteArray athleteGender;
    // A heat with a long race's field, for results tables of many lines; none without entries.
    HeatRef longHeat = {};
};

struct PlannedRequest
{
    QString label;
    QByteArray packets; // the request; for NXE the WHM behind it as well
    QByteArray replyCode;
    // A body the reply must not have (NOK for a heat that was not found), or must have (REM).
    QByteArray refusedBody;
    QByteArray requiredBody;
    bool writesRows = false;
};

// Reads the heat's entries (participant with seqno 1 of each start position) from the database.
// False when the heat is missing or has no entry with a numeric bib.
bool loadHeatEntries(MeetDatabase &db, int competitionId, HeatRef &heat, QString &error);

// One request of each code, the SRQ directions each on its own; RFL and REM for the plan's heat
// and for its long heat, if it has one.
QList<PlannedRequest> requestsFor(const MeetPlan &plan);

// A results table for the heat, every entry finishing, as RFL or REM carry it.
QByteArray resultsBody(const HeatRef &heat, bool fromFinishLynx);

// The reply's code and body, from SOH to EOT (a checksum trailer is left out of the body).
QByteArray replyCode(const QByteArray &packet);
QByteArray replyBody(const QByteArray &packet);
