#pragma once

#include "answers/schedulenavigation.h"
#include "database/heatlookup.h"
#include "protocol/answeroperations.h"

struct MeetChoice;
class MeetDatabase;

// The answers to the timing software's questions about the meet, read from the meet database
// within the competition (and session) the operator chose.
class MeetAnswers : public AnswerOperations
{
public:
    MeetAnswers(const MeetChoice &choice, MeetDatabase &db);

    QString startListAnswer(quint32 eventNumber, quint32 roundNumber, quint32 heatNumber,
                            quint32 extraNumber, StartListLayout layout) override;
    QString athleteAnswer(quint32 number, const QString &gender,
                          AthleteAnswerLayout layout) override;
    QString scheduleAnswer() override;
    QString scheduleRequestAnswer(quint32 eventNumber, quint32 roundNumber, quint32 heatNumber,
                                  const QString &direction) override;
    void nextEventNotice(const QString &body) override;

    // The heats of the schedule in the order they are run (by the heat's scheduled time), within
    // the chosen session if any, field events left out. Event number 0: no heat.
    HeatNumbers firstScheduledHeat();
    HeatNumbers lastScheduledHeat();
    HeatNumbers previousScheduledHeat(const HeatNumbers &current);
    HeatNumbers nextScheduledHeat(const HeatNumbers &current);

private:
    HeatNumbers scheduledHeat(ScheduleStep step, const HeatNumbers &current);

    const MeetChoice &choice;
    MeetDatabase &db;
};
