/*
 * Turns the status fields into levels and one summary line. Each area gets its own level, and
 * overall() takes the highest of them. This works because Level is declared from Good to Problem,
 * so a single Problem outweighs any number of Attention.
 */
#include "core/bridgestatus.h"

BridgeStatus::Level BridgeStatus::lineLevel() const
{
    return lineOpen ? Level::Good : Level::Problem;
}

BridgeStatus::Level BridgeStatus::databaseLevel() const
{
    // No server chosen yet, or no statement has yet shown whether the link works: Attention, since
    // nothing has failed yet.
    if (databaseServer.isEmpty() || !databaseKnown)
        return Level::Attention;
    // A standby alone answers start lists, but results wait in the journal.
    return databaseLinked && databaseWritable ? Level::Good : Level::Problem;
}

BridgeStatus::Level BridgeStatus::resultsLevel() const
{
    // Even one waiting entry raises Attention; only zero is Good.
    return journalWaiting > 0 ? Level::Attention : Level::Good;
}

BridgeStatus::Level BridgeStatus::filesLevel() const
{
    // A folder that does not work loses results or start lists without a word to the timing
    // software: the operator must act.
    return filesOn && !filesProblem.isEmpty() ? Level::Problem : Level::Good;
}

BridgeStatus::Level BridgeStatus::overall() const
{
    return qMax(qMax(qMax(lineLevel(), databaseLevel()), resultsLevel()), filesLevel());
}

QString BridgeStatus::summary() const
{
    const QString line = lineName.isEmpty() ? QStringLiteral("no line")
                                            : QStringLiteral("line %1 %2")
                                                  .arg(lineName, lineOpen ? QStringLiteral("open")
                                                                          : QStringLiteral("down"));
    QString database;
    if (databaseServer.isEmpty())
        database = QStringLiteral("no database chosen");
    else if (!databaseKnown)
        database = QStringLiteral("database %1").arg(databaseServer);
    else if (databaseLinked && !databaseWritable)
        database = QStringLiteral("database %1: standby %2 only, results journalled")
                       .arg(databaseServer, databaseInUse);
    else if (databaseLinked && !databaseInUse.isEmpty() && databaseInUse != databaseServer)
        database = QStringLiteral("database %1 linked to %2").arg(databaseServer, databaseInUse);
    else if (databaseLinked)
        database = QStringLiteral("database %1 linked").arg(databaseServer);
    else
        database = QStringLiteral("database %1 unavailable").arg(databaseServer);
    // heatsStored 1 gives "1 heat stored"; 0 gives "0 heats stored".
    const QString results = QStringLiteral("%1 heat%2 stored")
                                .arg(heatsStored)
                                .arg(heatsStored == 1 ? QString() : QStringLiteral("s"));
    const QString journal = journalWaiting == 0
                                ? QStringLiteral("journal empty")
                                : QStringLiteral("%1 waiting in the journal").arg(journalWaiting);
    const QString separator = QStringLiteral(" \u00b7 ");
    QString text = line + separator + database + separator + results + separator + journal;
    // Appended only while filesLevel() is Problem, so an unused or working file exchange leaves
    // four parts.
    if (filesLevel() == Level::Problem)
        text += separator + QStringLiteral("files: ") + filesProblem;
    return text;
}

bool operator==(const BridgeStatus &a, const BridgeStatus &b)
{
    // Every field is compared, also those summary() leaves out, such as lastRequestAt and
    // serversAnswered. A new field must be added here, or a change in it alone compares equal;
    // operator!= follows from this.
    return a.lineName == b.lineName && a.lineOpen == b.lineOpen && a.lineDetail == b.lineDetail &&
           a.lastRequestCode == b.lastRequestCode && a.lastRequestAt == b.lastRequestAt &&
           a.lastAnswerMs == b.lastAnswerMs && a.databaseServer == b.databaseServer &&
           a.databaseName == b.databaseName && a.databaseKnown == b.databaseKnown &&
           a.databaseLinked == b.databaseLinked && a.databaseError == b.databaseError &&
           a.databaseInUse == b.databaseInUse && a.databaseWritable == b.databaseWritable &&
           a.heatsStored == b.heatsStored && a.journalWaiting == b.journalWaiting &&
           a.filesOn == b.filesOn && a.filesProblem == b.filesProblem &&
           a.discoveryOn == b.discoveryOn && a.serversAnswered == b.serversAnswered;
}
