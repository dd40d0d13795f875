#include "meetanswers.h"

QString MeetAnswers::startListAnswer(quint32, quint32, quint32, quint32, StartListLayout)
{
    return QStringLiteral("NOK");
}

QString MeetAnswers::athleteAnswer(quint32, const QString &, AthleteAnswerLayout)
{
    return QStringLiteral("0,,,,,\r");
}

QString MeetAnswers::scheduleAnswer()
{
    return QString();
}

QString MeetAnswers::scheduleRequestAnswer(quint32, quint32, quint32, const QString &)
{
    return QStringLiteral("NOK");
}

void MeetAnswers::nextEventNotice(const QString &) {}
