#pragma once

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

private:
    const MeetChoice &choice;
    MeetDatabase &db;
};
