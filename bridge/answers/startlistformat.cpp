/*
 * Builds the start-list answer from the rows of the start-list statement. startListText refuses an
 * empty or unresolved heat, writes one heading line from the first row's names, then one line for
 * each row that carries a competitor. The two layouts differ in which fields appear and in what
 * order: ForStartList answers a start-list request, and ForScheduleRequest answers an SRQ. Every
 * line ends with a lone CR, unlike the schedule's CR LF. The header function expects the heat's
 * numbers as given by the caller, not as read from the rows.
 */
#include "answers/startlistformat.h"

#include "protocol/csvfield.h"

std::optional<StartListEntry> startListEntryOf(const QVariantList &row)
{
    // A row whose participation column (11) holds no valid value, or is too short to have one, is
    // the heat's own row without a competitor.
    if (!row.value(11).isValid())
        return std::nullopt;
    StartListEntry entry;
    // The other columns are read by position like the participation column; a negative lane wraps
    // when cast to quint32.
    entry.lane = static_cast<quint32>(row.value(5).toInt());
    entry.bib = row.value(6).toString();
    entry.firstName = row.value(7).toString();
    entry.lastName = row.value(8).toString();
    entry.birthDate = row.value(9).toDate();
    entry.team = row.value(10).toString();
    entry.participationId = row.value(11).toUInt();
    return entry;
}

bool isRoundNamePresent(const QString &roundName)
{
    return !roundName.isEmpty() && roundName != QLatin1String("*");
}

// Event 3, round 1, heat 2, extra 0 and a round named "Final" give "3,1,2,0," plus csvField("
// Final heat 2") with ForStartList, with a leading space. ForScheduleRequest with event "100m"
// gives "3,1,2," plus csvField("100m Final heat 2"), without the extra number.
QString startListHeader(StartListLayout layout, quint32 eventNumber, quint32 roundNumber,
                        quint32 heatNumber, quint32 extraNumber, const QString &eventName,
                        const QString &roundName)
{
    // The last field is the heading: the round (or the event and round) and the heat. A name
    // with a comma in it is quoted, as the timing software's own files do, so that it stays one
    // field.
    const bool named = isRoundNamePresent(roundName);
    const QString heat = QStringLiteral(" heat ") + QString::number(heatNumber);
    const QString numbers = QString::number(eventNumber) + QLatin1Char(',') +
                            QString::number(roundNumber) + QLatin1Char(',') +
                            QString::number(heatNumber) + QLatin1Char(',');
    if (layout == StartListLayout::ForStartList) {
        const QString suffix = named ? QStringLiteral(" ") + roundName : QString();
        return numbers + QString::number(extraNumber) + QLatin1Char(',') + csvField(suffix + heat) +
               QLatin1Char('\r');
    }
    const QString title = named ? eventName + QLatin1Char(' ') + roundName : eventName;
    return numbers + csvField(title + heat) + QLatin1Char('\r');
}

QString startListLine(StartListLayout layout, const StartListEntry &entry)
{
    const QString lane = QString::number(entry.lane);
    // An invalid QDate reports year 0, so a competitor without a birth date shows 0 here.
    const QString year = QString::number(entry.birthDate.year());
    // ForStartList puts lane, bib, "last first", year and team. The other layout starts with an
    // empty field, puts the bib before the lane, splits the names, appends the year to the team in
    // brackets and ends with the participation id.
    if (layout == StartListLayout::ForStartList) {
        return lane + QLatin1Char(',') + csvField(entry.bib) + QLatin1Char(',') +
               csvField(entry.lastName + QLatin1Char(' ') + entry.firstName) + QLatin1Char(',') +
               year + QLatin1Char(',') + csvField(entry.team) + QLatin1Char('\r');
    }
    return QLatin1Char(',') + csvField(entry.bib) + QLatin1Char(',') + lane + QLatin1Char(',') +
           csvField(entry.lastName) + QLatin1Char(',') + csvField(entry.firstName) +
           QLatin1Char(',') +
           csvField(entry.team + QStringLiteral(" (") + year + QLatin1Char(')')) +
           QLatin1Char(',') + QString::number(entry.participationId) + QLatin1Char('\r');
}

QString startListText(StartListLayout layout, const HeatNumbers &numbers, quint32 extraNumber,
                      const QList<QVariantList> &rows)
{
    const QString notFound = QStringLiteral("NOK");
    if (rows.isEmpty())
        return notFound;
    // The heat's names are taken from the first row only, so the statement must repeat them on
    // every row or at least put them on the first.
    const ResolvedHeat heat = resolvedHeatFromRow(rows.first());
    if (!heat.isResolved())
        return notFound;
    QString answer =
        startListHeader(layout, numbers.eventNumber, numbers.roundNumber, numbers.heatNumber,
                        extraNumber, heat.eventName, heat.roundName);
    // The first row is also a competitor's row unless its participation column is empty.
    for (const QVariantList &row : rows) {
        if (const std::optional<StartListEntry> entry = startListEntryOf(row))
            answer += startListLine(layout, *entry);
    }
    return answer;
}
