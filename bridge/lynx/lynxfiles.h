#pragma once

#include "protocol/heatnumbers.h"

#include <QList>
#include <QString>

// The meet data the timing software reads from its input folder, as text: lynx.sch (the running
// order), lynx.evt (each heat with its competitors) and lynx.ppl (everyone). One record per line,
// lines ended by CR LF, fields separated by commas; a text field with a comma or a double quote
// is quoted (csvField) and any control character in it becomes a blank, since a line break inside
// a name would end the record. Numbers are written as unsigned decimals. encodeLynxFile turns the
// text into the file's bytes.

struct LynxCompetitor
{
    QString id; // the bib, as the timing software shows and sends it back
    quint32 lane = 0;
    QString lastName;
    QString firstName;
    QString affiliation;
};

struct LynxHeat
{
    HeatNumbers numbers;
    QString eventName; // as the timing software should show it
    QList<LynxCompetitor> competitors;
};

struct LynxPerson
{
    QString id;
    QString lastName;
    QString firstName;
    QString affiliation;
};

// "event,round,heat" per heat, in the order given (the running order).
QString lynxScheduleText(const QList<LynxHeat> &heats);

// Per heat "event,round,heat,event name", then ",ID,lane,last name,first name,affiliation" per
// competitor. The fields the event line may carry after the name (wind and more) stay away.
QString lynxEventText(const QList<LynxHeat> &heats);

// One line per person; the order of the fields is kept in one table in lynxfiles.cpp.
QString lynxPeopleText(const QList<LynxPerson> &people);
