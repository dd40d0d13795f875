#pragma once

#include "answeroperations.h"

// The answers to the timing software's questions about the meet. Until the meet database is
// connected, every question gets the answer for nothing found, in its proper shape.
class MeetAnswers : public AnswerOperations
{
public:
    QString startListAnswer(quint32 eventNumber, quint32 roundNumber, quint32 heatNumber,
                            quint32 extraNumber, StartListLayout layout) override;
    QString athleteAnswer(quint32 number, const QString &gender,
                          AthleteAnswerLayout layout) override;
    QString scheduleAnswer() override;
    QString scheduleRequestAnswer(quint32 eventNumber, quint32 roundNumber, quint32 heatNumber,
                                  const QString &direction) override;
    void nextEventNotice(const QString &body) override;
};
