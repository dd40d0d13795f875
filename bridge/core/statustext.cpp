/*
 * Turns a BridgeStatus into the one-line texts the status block shows, one function per row, each
 * a chain of checks in which the first state that holds decides the wording. The functions only
 * read the status they are given and keep nothing between calls, so every view that calls them
 * with the same status gets the same words. All texts pass through the same translation context.
 */
#include "core/statustext.h"

#include <QCoreApplication>

namespace statustext {

namespace {

// The context is fixed, so the texts are translated alike for every view that shows them.
QString tr(const char *text)
{
    return QCoreApplication::translate("StatusPanel", text);
}

} // namespace

QString lineText(const BridgeStatus &status)
{
    if (status.lineName.isEmpty())
        return tr("no serial port");
    if (!status.lineOpen) {
        return status.lineDetail.isEmpty()
                   ? tr("%1 down").arg(status.lineName)
                   : tr("%1 down: %2").arg(status.lineName, status.lineDetail);
    }
    // An invalid time means no request has been answered since the line opened.
    if (!status.lastRequestAt.isValid())
        return tr("%1 open, no request yet").arg(status.lineName);
    // Short, so that the answer's time still fits beside a long line name.
    return tr("%1 open, %2 at %3, %4 ms")
        .arg(status.lineName, status.lastRequestCode,
             status.lastRequestAt.toString(QStringLiteral("HH:mm:ss")))
        .arg(status.lastAnswerMs);
}

QString databaseText(const BridgeStatus &status)
{
    if (status.databaseServer.isEmpty())
        return tr("none chosen yet");
    const QString where = tr("%1 on %2").arg(status.databaseName, status.databaseServer);
    if (!status.databaseKnown)
        return tr("%1, connecting").arg(where);
    // Checked before the "linked to" case, so a standby is shown as one even when it is not the
    // server chosen.
    if (status.databaseLinked && !status.databaseWritable)
        return tr("%1, standby %2 only: start lists answered, results journalled until a "
                  "server accepts writes")
            .arg(where, status.databaseInUse);
    // The server list can hand the link to a server other than the one chosen; it is named then.
    if (status.databaseLinked && !status.databaseInUse.isEmpty() &&
        status.databaseInUse != status.databaseServer)
        return tr("%1, linked to %2").arg(where, status.databaseInUse);
    if (status.databaseLinked)
        return tr("%1, linked").arg(where);
    return status.databaseError.isEmpty()
               ? tr("%1, unavailable").arg(where)
               : tr("%1, unavailable: %2").arg(where, status.databaseError);
}

QString resultsText(const BridgeStatus &status)
{
    // Singular and plural are worded apart: 1 gives "1 heat stored", 3 gives "3 heats stored".
    const QString stored = status.heatsStored == 1 ? tr("1 heat stored")
                                                   : tr("%1 heats stored").arg(status.heatsStored);
    const QString journal = status.journalWaiting == 0
                                ? tr("journal empty")
                                : tr("%1 waiting").arg(status.journalWaiting);
    return tr("%1, %2").arg(stored, journal);
}

QString filesText(const BridgeStatus &status)
{
    if (!status.filesOn)
        return tr("no folders");
    if (!status.filesProblem.isEmpty())
        return status.filesProblem;
    return tr("folders in use");
}

QString discoveryText(const BridgeStatus &status)
{
    if (!status.discoveryOn)
        return tr("off");
    // A negative count is read as no round having finished yet.
    if (status.serversAnswered < 0)
        return tr("first round under way");
    if (status.serversAnswered == 0)
        return tr("no server answered the last round");
    return status.serversAnswered == 1
               ? tr("1 server answered the last round")
               : tr("%1 servers answered the last round").arg(status.serversAnswered);
}

} // namespace statustext
