/*
 * Reports the bridge's state when it runs without a window, through the log and systemd's
 * notification socket. A line that fails to open is warned about at once. Once Bridge::started
 * arrives, the status is logged and systemd is told READY with the status summary. Later status
 * changes are logged only when worthALogLine finds a difference from the last logged status, and
 * the summary goes to systemd whenever its text differs from the last one sent. started, logged
 * and toldSystemd are the state these handlers share; status changes before start-up are ignored.
 */
#include "app/headlessbridge.h"

#include "app/systemdnotify.h"
#include "core/bridge.h"
#include "core/bridgecore.h"
#include "core/corelog.h"
#include "core/statustracker.h"

namespace {

// What an operator reading the log wants a line for: the line, the database, the journal and the
// folders, not every request.
bool worthALogLine(const BridgeStatus &before, const BridgeStatus &after)
{
    // Any change in another field of BridgeStatus makes no log line, though it can still change
    // the summary passed to systemd.
    return before.lineName != after.lineName || before.lineOpen != after.lineOpen ||
           before.databaseServer != after.databaseServer ||
           before.databaseKnown != after.databaseKnown ||
           before.databaseLinked != after.databaseLinked ||
           before.databaseInUse != after.databaseInUse ||
           before.databaseWritable != after.databaseWritable ||
           before.journalWaiting != after.journalWaiting ||
           before.filesProblem != after.filesProblem;
}

} // namespace

HeadlessBridge::HeadlessBridge(Bridge &bridge, QObject *parent) : QObject(parent), bridge(bridge)
{
    // Only a line that is not open is logged here; the line opening shows up through the status,
    // since lineOpen is compared.
    connect(&bridge.core(), &BridgeCore::lineStateChanged, this,
            [](const QString &line, bool open, const QString &detail) {
                if (!open)
                    qCWarning(lcCore).noquote()
                        << QStringLiteral("the line %1 is not open (%2); until it is, no requests "
                                          "arrive")
                               .arg(line, detail);
            });
    connect(&bridge.status(), &StatusTracker::statusChanged, this,
            &HeadlessBridge::onStatusChanged);
    connect(&bridge, &Bridge::started, this, &HeadlessBridge::onStarted);
}

HeadlessBridge::~HeadlessBridge() = default;

void HeadlessBridge::onStarted()
{
    // Set first, so that status changes from now on are no longer ignored.
    started = true;
    // Start-up has run: the line is open or being retried, the database is being asked.
    const BridgeStatus &status = bridge.status().status();
    qCInfo(lcCore).noquote() << "status:" << status.summary();
    // This status becomes the baseline that later changes are compared with, so the same state is
    // not logged twice.
    logged = status;
    // READY=1 and STATUS= are separate assignments of the systemd notification protocol, one per
    // line.
    notifySystemd("READY=1\nSTATUS=" + status.summary().toUtf8());
    toldSystemd = status.summary();
}

void HeadlessBridge::onStatusChanged(const BridgeStatus &status)
{
    if (!started)
        return;
    // The last logged status is replaced only when a line is written, so small changes add up
    // until one of the compared fields differs.
    if (worthALogLine(logged, status)) {
        const QString line = QStringLiteral("status: ") + status.summary();
        // A status whose overall level is Problem is logged as a warning; any other level is
        // logged as information.
        if (status.overall() == BridgeStatus::Level::Problem)
            qCWarning(lcCore).noquote() << line;
        else
            qCInfo(lcCore).noquote() << line;
        logged = status;
    }
    const QString summary = status.summary();
    // systemd is told about every change of the summary text, including changes that were not
    // worth a log line.
    if (summary != toldSystemd) {
        notifySystemd("STATUS=" + summary.toUtf8());
        toldSystemd = summary;
    }
}
