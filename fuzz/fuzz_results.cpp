// The results table of RFL and REM on any body, and the values read from its fields: race times,
// timing codes, wind, bibs and lanes.
//
// Properties besides "no crash, no leak":
// - every line after the header is either a result or a short line, numbered in order;
// - a race time is a finite number of seconds, not negative, unchanged by blanks around the
//   text, and its database text reads back as a number;
// - a time built as hours, minutes, seconds and a fraction gives the seconds it stands for;
// - a wind accepted as a number reads as one, a bib number prints as its digits.

#include "fuzzcheck.h"

#include "results/resultstable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

void checkTime(const QString &time)
{
    const double seconds = raceTimeToSeconds(time);
    FUZZ_CHECK(std::isfinite(seconds) && seconds >= 0);
    FUZZ_CHECK(raceTimeToSeconds(QLatin1Char(' ') + time + QLatin1Char(' ')) == seconds);

    bool ok = false;
    secondsText(seconds).toDouble(&ok);
    FUZZ_CHECK(ok);

    const QString code = timingCode(time);
    FUZZ_CHECK(code == QLatin1String("PHM") || code == QLatin1String("PHF"));
}

// "h:mm:ss.fff" from the input's first bytes, against the seconds computed another way.
void checkBuiltTime(const std::uint8_t *data, std::size_t size)
{
    if (size < 6)
        return;
    const int hours = data[0] % 100;
    const int minutes = data[1] % 60;
    const int seconds = data[2] % 60;
    const int fractionDigits = data[3] % 7;
    const quint32 fractionSeed = quint32(data[4]) << 8 | data[5];
    QString fraction = QString::number(fractionSeed).rightJustified(fractionDigits, u'0');
    fraction.truncate(fractionDigits);

    QString time = QString::number(seconds);
    if (minutes > 0 || hours > 0)
        time = QString::number(minutes) + QLatin1Char(':') + time.rightJustified(2, u'0');
    if (hours > 0)
        time = QString::number(hours) + QLatin1Char(':') + time;
    if (!fraction.isEmpty())
        time += QLatin1Char('.') + fraction;

    const double tail =
        QString(QString::number(seconds) + QLatin1Char('.') + fraction + u'0').toDouble();
    const double expected = hours * 3600.0 + minutes * 60.0 + tail;
    FUZZ_CHECK(std::fabs(raceTimeToSeconds(time) - expected) < 1e-7);
    checkTime(time);
}

void checkWind(const QString &field)
{
    const WindReading reading = readWind(windText(field));
    if (reading.kind == WindReading::Number) {
        bool ok = false;
        reading.number.toDouble(&ok);
        FUZZ_CHECK(ok && reading.number == reading.number.trimmed());
    } else {
        FUZZ_CHECK(reading.number.isEmpty());
    }
}

void checkBib(const QString &bib)
{
    const std::optional<qint64> number = bibNumber(bib);
    if (!number)
        return;
    FUZZ_CHECK(*number >= 0);
    QString digits = bib.trimmed();
    while (digits.size() > 1 && digits.front() == u'0')
        digits.remove(0, 1);
    FUZZ_CHECK(QString::number(*number) == digits);
}

void checkTable(const QString &body, bool fromFinishLynx)
{
    const ResultsTable table = readResultsTable(body, fromFinishLynx);
    if (!table.isUsable()) {
        FUZZ_CHECK(table.lines.isEmpty() && table.shortLines.isEmpty());
        return;
    }
    const qsizetype resultCount = resultLines(body).size() - 1;
    FUZZ_CHECK(resultCount >= 1);
    FUZZ_CHECK(table.lines.size() + table.shortLines.size() == resultCount);
    checkWind(table.wind);

    int previous = 0;
    for (const ResultLine &line : table.lines) {
        FUZZ_CHECK(line.lineNumber > previous && line.lineNumber <= resultCount);
        previous = line.lineNumber;
        FUZZ_CHECK(!line.bib.contains(QLatin1Char(',')) && !line.time.contains(QLatin1Char(',')));
        FUZZ_CHECK(!line.time.contains(QChar(0x0D)));
        if (!fromFinishLynx)
            FUZZ_CHECK(line.lane == 0);
        checkTime(line.time);
        checkBib(line.bib);
    }
    previous = 0;
    for (const int number : table.shortLines) {
        FUZZ_CHECK(number > previous && number <= resultCount);
        previous = number;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    dropQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The dispatcher hands the intake the body as Latin-1 text.
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    checkTable(text, true);
    checkTable(text, false);

    checkTime(text);
    checkBuiltTime(data, size);
    checkWind(text);
    checkBib(text);
    laneNumber(text);
    return 0;
}
