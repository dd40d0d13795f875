#include "lynx/liffile.h"

#include "protocol/csvfield.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

constexpr QChar kCarriageReturn(0x0D);
constexpr QChar kLineFeed(0x0A);
// The result line's time field, as the intake reads it (RFL).
constexpr int kTimeField = 6;

// A result line long enough for the intake whose time holds no digit: nothing to store.
bool isUnplaced(const QString &line)
{
    const QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() <= kTimeField)
        return false;
    const QString &time = fields.at(kTimeField);
    return std::none_of(time.cbegin(), time.cend(), [](QChar c) { return c.isDigit(); });
}

// The fields of one file line as the intake's unquoted layout can carry them.
QString intakeLine(QStringView line)
{
    QStringList fields = splitCsvLine(line);
    for (QString &field : fields) {
        field.replace(QLatin1Char(','), QLatin1Char(' '));
        field.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    }
    return fields.join(QLatin1Char(','));
}

std::optional<HeatNumbers> headerHeat(const QString &header)
{
    const QStringList fields = header.split(QLatin1Char(','));
    if (fields.size() < 3)
        return std::nullopt;
    // Read as the intake reads them, so the numbers name the heat the intake will look up.
    bool eventOk = false;
    bool roundOk = false;
    bool heatOk = false;
    HeatNumbers numbers;
    numbers.eventNumber = fields.at(0).toUInt(&eventOk);
    numbers.roundNumber = fields.at(1).toUInt(&roundOk);
    numbers.heatNumber = fields.at(2).toUInt(&heatOk);
    if (!eventOk || !roundOk || !heatOk)
        return std::nullopt;
    return numbers;
}

} // namespace

LifFile readLifFile(const QString &text)
{
    QStringList lines;
    QList<int> unplaced;
    int lineNumber = 0;
    QStringView rest(text);
    while (!rest.isEmpty()) {
        ++lineNumber;
        qsizetype end = 0;
        while (end < rest.size() && rest.at(end) != kCarriageReturn && rest.at(end) != kLineFeed)
            ++end;
        const QStringView line = rest.first(end);
        if (!line.startsWith(QLatin1Char(';'))) {
            QString kept = intakeLine(line);
            if (!lines.isEmpty() && isUnplaced(kept))
                unplaced.append(lineNumber);
            else if (!kept.trimmed().isEmpty())
                lines.append(kept);
        }
        rest = rest.sliced(end);
        // CR LF is one line end; CR alone and LF alone are one each.
        if (rest.startsWith(kCarriageReturn))
            rest = rest.sliced(1);
        if (rest.startsWith(kLineFeed))
            rest = rest.sliced(1);
    }

    LifFile file;
    file.body = lines.join(kCarriageReturn);
    file.unplacedLines = unplaced;
    if (lines.isEmpty()) {
        file.problem = QStringLiteral("the file holds no heat header and no results");
        return file;
    }
    const std::optional<HeatNumbers> heat = headerHeat(lines.first());
    if (!heat) {
        file.problem = QStringLiteral("the first line is no heat header (event, round and heat "
                                      "numbers): %1")
                           .arg(lines.first().left(80));
        return file;
    }
    file.heat = *heat;
    if (lines.size() < 2)
        file.problem = QStringLiteral("no result lines after the heat header");
    return file;
}
