#include "answers/startlistformat.h"

bool isRoundNamePresent(const QString &roundName)
{
    return !roundName.isEmpty() && roundName != QLatin1String("*");
}

QString startListHeader(StartListLayout layout, quint32 eventNumber, quint32 roundNumber,
                        quint32 heatNumber, quint32 extraNumber, const QString &eventName,
                        const QString &roundName)
{
    const bool named = isRoundNamePresent(roundName);
    if (layout == StartListLayout::ForStartList) {
        const QString suffix = named ? QStringLiteral(" ") + roundName : QString();
        return QStringLiteral("%1,%2,%3,%4,%5 heat %3\r")
            .arg(QString::number(eventNumber), QString::number(roundNumber),
                 QString::number(heatNumber), QString::number(extraNumber), suffix);
    }
    const QString title = named ? eventName + QLatin1Char(' ') + roundName : eventName;
    return QStringLiteral("%1,%2,%3,%4 heat %3\r")
        .arg(QString::number(eventNumber), QString::number(roundNumber),
             QString::number(heatNumber), title);
}

QString startListLine(StartListLayout layout, const StartListEntry &entry)
{
    const QString lane = QString::number(entry.lane);
    const QString year = QString::number(entry.birthDate.year());
    if (layout == StartListLayout::ForStartList) {
        return lane + QLatin1Char(',') + entry.bib + QLatin1Char(',') + entry.lastName +
               QLatin1Char(' ') + entry.firstName + QLatin1Char(',') + year + QLatin1Char(',') +
               entry.team + QLatin1Char('\r');
    }
    return QLatin1Char(',') + entry.bib + QLatin1Char(',') + lane + QLatin1Char(',') +
           entry.lastName + QLatin1Char(',') + entry.firstName + QLatin1Char(',') + entry.team +
           QStringLiteral(" (") + year + QStringLiteral("),") +
           QString::number(entry.participationId) + QLatin1Char('\r');
}
