/*
 * Holds the bridge's current status and keeps it current from the core's signals, each of which
 * changes only its own fields of one BridgeStatus. Every change goes through update(), which
 * applies it to a copy and emits statusChanged only when the copy differs, so views hear of real
 * changes alone. The journal's waiting count is never counted here but read again from the core's
 * journal watcher whenever a result, a resend or the watcher itself says it may have changed.
 */
#include "core/statustracker.h"

#include "core/bridgecore.h"
#include "journal/journalwatcher.h"

#include <QTime>

// The status is seeded from what the core knows now, so a view reading status() before any signal
// still sees the line, files, discovery and journal as they are.
StatusTracker::StatusTracker(BridgeCore &core, QObject *parent) : QObject(parent), core(core)
{
    current.lineName = core.lineDescription();
    current.lineOpen = core.isLineOpen();
    current.discoveryOn = core.discoversServers();
    current.filesOn = core.exchangesFiles();
    current.filesProblem = core.filesProblem();
    current.journalWaiting = core.journal().waitingCount();

    connect(&core, &BridgeCore::lineStateChanged, this,
            [this](const QString &line, bool open, const QString &detail) {
                update([&](BridgeStatus &s) {
                    s.lineName = line;
                    s.lineOpen = open;
                    // The detail is dropped while the line is open, so an old error neither shows
                    // nor keeps two equal states apart.
                    s.lineDetail = open ? QString() : detail;
                });
            });
    connect(&core, &BridgeCore::requestAnswered, this,
            [this](const QString &code, qint64 milliseconds) {
                update([&](BridgeStatus &s) {
                    s.lastRequestCode = code;
                    s.lastRequestAt = QTime::currentTime();
                    s.lastAnswerMs = milliseconds;
                });
            });
    connect(&core, &BridgeCore::databaseChosen, this,
            [this](const QString &server, const QString &name) {
                update([&](BridgeStatus &s) {
                    s.databaseServer = server;
                    s.databaseName = name;
                    // Whether this server can be reached is not known until it has been tried.
                    s.databaseKnown = false;
                    s.databaseLinked = false;
                    s.databaseError.clear();
                    s.databaseInUse.clear();
                    s.databaseWritable = true;
                });
            });
    connect(&core, &BridgeCore::databaseLinkChanged, this, [this](bool up, const QString &error) {
        update([&](BridgeStatus &s) {
            s.databaseKnown = true;
            s.databaseLinked = up;
            // simplified() folds a server's multi-line error into one line of single spaces for
            // the status row.
            s.databaseError = up ? QString() : error.simplified();
        });
    });
    connect(&core, &BridgeCore::databaseServerInUse, this,
            [this](const QString &server, bool acceptsWrites) {
                update([&](BridgeStatus &s) {
                    s.databaseInUse = server;
                    // No server at all is told by the link's state, not as a standby.
                    s.databaseWritable = acceptsWrites || server.isEmpty();
                });
            });
    // The journal's watcher has heard of a body or a resend before this: the count is current.
    connect(&core, &BridgeCore::resultsHandled, this, [this](const ResultsReport &report) {
        update([&](BridgeStatus &s) {
            // Only reports with stored set add a heat; a journalled or refused body changes the
            // waiting count alone.
            if (report.stored)
                ++s.heatsStored;
            s.journalWaiting = this->core.journal().waitingCount();
        });
    });
    connect(&core, &BridgeCore::journalResent, this, [this](const ResendRun &run) {
        update([&](BridgeStatus &s) {
            s.heatsStored += run.storedCount();
            s.journalWaiting = this->core.journal().waitingCount();
        });
    });
    // Another program wrote to the journal, or a view's reading found it changed.
    connect(&core.journal(), &JournalWatcher::changed, this, [this] {
        update([&](BridgeStatus &s) { s.journalWaiting = this->core.journal().waitingCount(); });
    });
    connect(&core, &BridgeCore::filesProblemChanged, this, [this](const QString &problem) {
        update([&](BridgeStatus &s) { s.filesProblem = problem; });
    });
    connect(&core, &BridgeCore::discoveryRoundFinished, this,
            [this](int servers) { update([&](BridgeStatus &s) { s.serversAnswered = servers; }); });
}

// Compares the whole status after the change, so a signal that repeats what is known, such as the
// same waiting count, emits nothing.
template <typename Change> void StatusTracker::update(Change change)
{
    BridgeStatus next = current;
    change(next);
    if (next == current)
        return;
    current = next;
    Q_EMIT statusChanged(current);
}

int StatusTracker::journalReadings() const
{
    // Counts the watcher's readings of the journal file; the tracker itself never reads it.
    return core.journal().readings();
}
