#pragma once

#include "database/heatlookup.h"
#include "protocol/answeroperations.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

// One competitor row of a heat, as the participants statement delivers it.
struct StartListEntry
{
    quint32 lane = 0;
    QString bib;
    QString firstName;
    QString lastName;
    QDate birthDate; // invalid when none is stored: the year field then reads 0
    QString team;
    quint32 participationId = 0;
};

// One competitor of a row of the start-list statement (database/meetstatements.h, kStartList); no
// value for the heat's own row when nobody is in it.
std::optional<StartListEntry> startListEntryOf(const QVariantList &row);

// A round named "*" is a round without a name.
bool isRoundNamePresent(const QString &roundName);

QString startListHeader(StartListLayout layout, quint32 eventNumber, quint32 roundNumber,
                        quint32 heatNumber, quint32 extraNumber, const QString &eventName,
                        const QString &roundName);

QString startListLine(StartListLayout layout, const StartListEntry &entry);

// The whole answer from the rows of the start-list statement (kStartList's columns): the heading
// with the heat's numbers as the timing software gave them, then one line per competitor. "NOK"
// without rows or when the heat was not found: the heading alone would read as a heat with
// nobody in it, and FinishLynx would take that start list in place of the one it has.
QString startListText(StartListLayout layout, const HeatNumbers &numbers, quint32 extraNumber,
                      const QList<QVariantList> &rows);
