/*
 * Builds the three input files' text line by line: numbersField writes "event,round,heat", and
 * textField turns control characters into blanks before csvField quotes the field. lynxPeopleText
 * takes its field order from kPeopleFields.
 */
#include "lynx/lynxfiles.h"

#include "protocol/csvfield.h"

#include <QStringList>

#include <array>

namespace {

constexpr QLatin1String kLineEnd("\r\n");

// The order of lynx.ppl's fields. The timing software's manual names the fields but not their
// order, so this table is the one place to change it.
constexpr std::array<QString LynxPerson::*, 4> kPeopleFields{
    &LynxPerson::id,
    &LynxPerson::lastName,
    &LynxPerson::firstName,
    &LynxPerson::affiliation,
};

QString textField(const QString &text)
{
    QString oneLine = text;
    for (QChar &c : oneLine) {
        // Below 0x20 covers CR, LF and tab, and 0x7F is DEL. Each becomes one blank, so "A\r\nB"
        // turns into "A  B" and the length stays the same.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    }
    return csvField(oneLine);
}

QString numbersField(const HeatNumbers &numbers)
{
    return QString::number(numbers.eventNumber) + QLatin1Char(',') +
           QString::number(numbers.roundNumber) + QLatin1Char(',') +
           QString::number(numbers.heatNumber);
}

} // namespace

QString lynxScheduleText(const QList<LynxHeat> &heats)
{
    QString text;
    for (const LynxHeat &heat : heats)
        text += numbersField(heat.numbers) + kLineEnd;
    return text;
}

QString lynxEventText(const QList<LynxHeat> &heats)
{
    QString text;
    for (const LynxHeat &heat : heats) {
        text +=
            numbersField(heat.numbers) + QLatin1Char(',') + textField(heat.eventName) + kLineEnd;
        for (const LynxCompetitor &c : heat.competitors) {
            const QStringList fields{textField(c.id), QString::number(c.lane),
                                     textField(c.lastName), textField(c.firstName),
                                     textField(c.affiliation)};
            // The leading comma leaves the first field empty, the layout of the competitor lines
            // under a heat line: ",123,4,Doe,Jane,Club".
            text += QLatin1Char(',') + fields.join(QLatin1Char(',')) + kLineEnd;
        }
    }
    return text;
}

QString lynxPeopleText(const QList<LynxPerson> &people)
{
    QString text;
    for (const LynxPerson &person : people) {
        QStringList fields;
        // The member pointers carry the order, so swapping two entries in kPeopleFields reorders
        // the fields on every line.
        for (const auto field : kPeopleFields)
            fields.append(textField(person.*field));
        text += fields.join(QLatin1Char(',')) + kLineEnd;
    }
    return text;
}
