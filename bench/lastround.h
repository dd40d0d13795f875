#pragma once

#include <QHash>
#include <QString>

// The figures of the last round, so that each benchmark prints a figure beside its target and
// the value it had before the work of this round. bench/last-round.txt keeps them, one
// "key value" a line ('#' starts a comment: when and how they were measured). A run given a
// record file appends its own figures there in the same form, which is how that file is made.
class LastRound
{
public:
    LastRound() = default;
    // Either path may be empty: nothing to compare with, or nothing to record.
    LastRound(const QString &path, const QString &recordPath);

    // The last round's value as it was written; "-" when that round had no such figure.
    QString value(const QString &key) const;
    // Appends "key value" to the record file, if there is one.
    void record(const QString &key, double value, int decimals) const;

    // One row of a figure table: what, this run's value, the target, the last round's value.
    // Records the value under key as well.
    void printFigure(const QString &key, const QString &label, double value, int decimals,
                     const QString &target) const;
    static void printFigureHeader(const char *title);

private:
    QHash<QString, QString> values;
    QString recordPath;
};
