/*
 * Reads an RFL or REM results body into a ResultsTable. The body splits into lines at carriage
 * returns: the first line is the heat header with its event, round, heat and wind, and each
 * further line gives a bib, a time and, for RFL, a lane. Small parsers turn these texts into
 * seconds, a timing code, an optional bib number, a lane and a wind reading. A bad header ends the
 * reading; short result lines are only listed by number.
 */
#include "results/resultstable.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

constexpr int kHeaderFields = 7;
constexpr QChar kCarriageReturn(0x0D);

// The value of a run of decimal digits with blanks around it; 0 for anything else, and for a
// run so long that it does not fit a double.
double digitsValue(QStringView text)
{
    const QStringView digits = text.trimmed();
    if (digits.isEmpty())
        return 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    bool ok = false;
    const double value = digits.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

QString field(const QStringList &fields, int index)
{
    return index < fields.size() ? fields.at(index) : QString();
}

} // namespace

QStringList resultLines(const QString &body)
{
    // Empty parts are dropped, so a trailing or doubled carriage return adds no line, and line
    // numbers count only non-empty lines.
    return body.split(kCarriageReturn, Qt::SkipEmptyParts);
}

double raceTimeToSeconds(const QString &time)
{
    // For "1:02.35", the fraction is 35 / 10^2 = 0.35 and the clock "1:02" gives 62, so the result
    // is 62.35. With several points, only the last part is the fraction.
    const QStringList parts = time.split(QLatin1Char('.'));
    double fraction = 0;
    if (parts.size() >= 2) {
        const QString &last = parts.last();
        // Blanks around the fraction are allowed but are no decimal places: "10.5 " is 10.5.
        fraction = digitsValue(last) / std::pow(10.0, last.trimmed().size());
        if (!std::isfinite(fraction))
            fraction = 0;
    }

    const QStringList clock = parts.first().split(QLatin1Char(':'));
    double seconds = 0;
    // Each colon field shifts the value before it by 60, so "1:00:05" is 3605; a field that is not
    // digits counts as 0.
    for (const QString &clockField : clock)
        seconds = seconds * 60 + digitsValue(clockField);
    seconds += fraction;
    return std::isfinite(seconds) ? seconds : 0;
}

QString timingCode(const QString &time)
{
    const qsizetype point = time.indexOf(QLatin1Char('.'));
    // One point with exactly one digit after it, as in "10.5", gives PHM. "10.50", "10" and
    // "1.0.5" give PHF.
    const bool toTheTenth =
        point >= 0 && time.count(QLatin1Char('.')) == 1 && time.size() - point - 1 == 1;
    return toTheTenth ? QStringLiteral("PHM") : QStringLiteral("PHF");
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'g', 6);
}

QString windText(const QString &windField)
{
    QString text = windField;
    // Removes every "m/s" in any case, so "+1.2m/s" becomes "+1.2"; readWind trims any blanks
    // left.
    return text.remove(QStringLiteral("m/s"), Qt::CaseInsensitive);
}

WindReading readWind(const QString &windText)
{
    // Takes an optional sign, up to three integer digits and up to three decimals. "+1.2", "-.5"
    // and "12." match; "1234" and "1.2345" do not.
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?(?:[0-9]{1,3}(?:\\.[0-9]{0,3})?|\\.[0-9]{1,3})$"));

    WindReading reading;
    const QString text = windText.trimmed();
    if (text.isEmpty())
        return reading;
    if (decimal.match(text).hasMatch()) {
        reading.kind = WindReading::Number;
        reading.number = text;
    } else {
        reading.kind = WindReading::NotANumber;
    }
    return reading;
}

std::optional<qint64> bibNumber(const QString &bib)
{
    const QString digits = bib.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

quint32 laneNumber(const QString &lane)
{
    bool ok = false;
    // Text that toUInt rejects gives lane 0, and the intake writes no lane for 0.
    const quint32 number = lane.toUInt(&ok);
    return ok ? number : 0;
}

ResultsTable readResultsTable(const QString &body, bool fromFinishLynx)
{
    ResultsTable table;
    const QStringList lines = resultLines(body);
    if (lines.size() < 2) {
        table.problem = QStringLiteral("no result lines after the heat header");
        return table;
    }

    const QStringList header = lines.first().split(QLatin1Char(','));
    if (header.size() < kHeaderFields) {
        table.problem = QStringLiteral("the heat header has %1 fields, at least %2 are needed")
                            .arg(header.size())
                            .arg(kHeaderFields);
        return table;
    }
    table.heat.eventNumber = header.at(0).toUInt();
    table.heat.roundNumber = header.at(1).toUInt();
    table.heat.heatNumber = header.at(2).toUInt();
    // The wind is field 4 in an RFL header and field 5 in a REM one; both exist, since seven
    // fields are required.
    table.wind = windText(header.at(fromFinishLynx ? 4 : 5));
    table.windReading = readWind(table.wind);

    // RFL lines take the bib at field 1, the lane at 2 and the time at 6; REM lines take the bib
    // at 2 and the time at 7. Hence at least seven and eight fields.
    const int minimumFields = fromFinishLynx ? 7 : 8;
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(QLatin1Char(','));
        if (fields.size() < minimumFields) {
            table.shortLines.append(i);
            continue;
        }
        ResultLine line;
        line.lineNumber = i;
        if (fromFinishLynx) {
            line.bib = field(fields, 1);
            line.lane = laneNumber(field(fields, 2));
            line.time = field(fields, 6);
        } else {
            line.bib = field(fields, 2);
            line.time = field(fields, 7);
        }
        line.bibNumber = bibNumber(line.bib);
        line.seconds = raceTimeToSeconds(line.time);
        line.timingCode = timingCode(line.time);
        table.lines.append(line);
    }
    return table;
}
