/*
 * Builds one heat's line of the full schedule. Event 5, round 1, heat 2, named "100m" and "Final",
 * without a combined event gives "5,1,2,0," followed by csvField("100m Final heat 2") and CR LF.
 */
#include "answers/scheduleformat.h"

#include "protocol/csvfield.h"

namespace {

// The name is taken by value, so remove changes a copy and the caller's row stays as it was.
QString withoutHyphens(QString name)
{
    return name.remove(QLatin1Char('-'));
}

} // namespace

QString scheduleLine(const ScheduleRow &row)
{
    const QString roundName = withoutHyphens(row.roundName);
    // The hyphen removal runs first, so a round named "-" becomes empty and adds no suffix, just
    // like "*".
    const QString roundSuffix = roundName.isEmpty() || roundName == QLatin1String("*")
                                    ? QString()
                                    : QLatin1Char(' ') + roundName;
    // For combined event 12 with 10 parts, the fourth field reads 12; for a single event it reads
    // 0.
    const quint32 marker = row.combinedEventsQuantity > 1 ? row.numbers.eventNumber : 0;
    return QString::number(row.numbers.eventNumber) + QLatin1Char(',') +
           QString::number(row.numbers.roundNumber) + QLatin1Char(',') +
           QString::number(row.numbers.heatNumber) + QLatin1Char(',') + QString::number(marker) +
           QLatin1Char(',') +
           csvField(withoutHyphens(row.eventName) + roundSuffix + QStringLiteral(" heat ") +
                    QString::number(row.numbers.heatNumber)) +
           QStringLiteral("\r\n");
}
