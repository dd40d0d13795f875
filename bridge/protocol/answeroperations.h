#pragma once

#include <QString>
#include <QtGlobal>

// What the dispatcher asks of the meet side. The operations run synchronously, return the text to
// send (or a success flag) and never write to the serial line themselves, so the dispatcher can be
// driven without a window or a database.

enum class StartListLayout
{
    ForStartList,
    ForScheduleRequest
};
enum class AthleteAnswerLayout
{
    ForCompetitorId,
    ForAthleteInfo
};

class AnswerOperations
{
public:
    virtual ~AnswerOperations() = default;

    virtual QString startListAnswer(quint32 eventNumber, quint32 roundNumber, quint32 heatNumber,
                                    quint32 extraNumber, StartListLayout layout) = 0;
    // With ForAthleteInfo the answer is the text "AMB" when more than one athlete matches.
    virtual QString athleteAnswer(quint32 number, const QString &gender,
                                  AthleteAnswerLayout layout) = 0;
    virtual QString scheduleAnswer() = 0;
    virtual QString scheduleRequestAnswer(quint32 eventNumber, quint32 roundNumber,
                                          quint32 heatNumber, const QString &direction) = 0;
    virtual void nextEventNotice(const QString &body) = 0;
};

class ResultsOperations
{
public:
    virtual ~ResultsOperations() = default;

    // fromFinishLynx is true for "RFL", false for "REM". True when the results were stored.
    virtual bool processResults(const QString &body, bool fromFinishLynx) = 0;
};
