/*
 * Reads the last round's benchmark figures from a file of "key value" lines into a hash, and
 * appends this run's figures to a record file in the same form. printFigure joins the two: it
 * records a value, then prints a table row that ends with the stored figure for the same key.
 */
#include "lastround.h"

#include <QFile>

#include <cstdio>

LastRound::LastRound(const QString &path, const QString &recordPath) : recordPath(recordPath)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    // An unreadable file is reported but not fatal: values stays empty, so every value() gives
    // "-".
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "bench: no last round's figures in %s\n", qPrintable(path));
        return;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The key ends at the first space, and lines with no space are skipped. For example,
        // "startup.headless.median_ms 41.3" maps that key to "41.3". If a key repeats, the later
        // line wins.
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space > 0)
            values.insert(line.left(space), line.mid(space + 1).trimmed());
    }
}

QString LastRound::value(const QString &key) const
{
    return values.value(key, QStringLiteral("-"));
}

void LastRound::record(const QString &key, double value, int decimals) const
{
    if (recordPath.isEmpty())
        return;
    QFile file(recordPath);
    // Appended line by line: the benchmarks of one run write into the same file one after the
    // other, and a run cut short keeps what it measured.
    if (!file.open(QIODevice::Append | QIODevice::Text) ||
        file.write(
            (key + QLatin1Char(' ') + QString::number(value, 'f', decimals) + QLatin1Char('\n'))
                .toUtf8()) < 0)
        std::fprintf(stderr, "bench: cannot record %s in %s\n", qPrintable(key),
                     qPrintable(recordPath));
}

void LastRound::printFigureHeader(const char *title)
{
    // These widths match printFigure's format, so the header lines up with the rows.
    std::printf("%-52s %12s %-22s %12s\n", title, "now", "target", "last round");
}

void LastRound::printFigure(const QString &key, const QString &label, double value, int decimals,
                            const QString &target) const
{
    record(key, value, decimals);
    std::printf("%-52s %12s %-22s %12s\n", qPrintable(label),
                qPrintable(QString::number(value, 'f', decimals)), qPrintable(target),
                qPrintable(this->value(key)));
    // Flushing makes each row appear as soon as its benchmark finishes, even when stdout is piped.
    std::fflush(stdout);
}
