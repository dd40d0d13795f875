#include "core/statustracker.h"

#include "core/bridgecore.h"
#include "core/corelog.h"
#include "results/journalreader.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTime>
#include <QTimer>

StatusTracker::StatusTracker(BridgeCore &core, QObject *parent) : QObject(parent), core(core)
{
    current.lineName = core.lineDescription();
    current.lineOpen = core.isLineOpen();
    current.discoveryOn = core.discoversServers();
    current.filesOn = core.exchangesFiles();
    current.filesProblem = core.filesProblem();
    current.journalWaiting = journalWaiting();

    connect(&core, &BridgeCore::lineStateChanged, this,
            [this](const QString &line, bool open, const QString &detail) {
                update([&](BridgeStatus &s) {
                    s.lineName = line;
                    s.lineOpen = open;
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
    connect(&core, &BridgeCore::resultsHandled, this, [this](const ResultsReport &report) {
        // The body was appended before the core told of it: if nothing was appended since the
        // last reading, that reading counted it already.
        const qint64 size = report.journalled ? journalSize() : -1;
        const bool uncounted = report.journalled && size != countedSize;
        if (report.journalled)
            reportedSize = size;
        update([&](BridgeStatus &s) {
            if (report.stored)
                ++s.heatsStored;
            if (uncounted)
                ++s.journalWaiting;
        });
    });
    connect(&core, &BridgeCore::journalResent, this, [this](const ResendRun &run) {
        update([&](BridgeStatus &s) {
            s.heatsStored += run.storedCount();
            s.journalWaiting = journalWaiting();
        });
    });
    connect(&core, &BridgeCore::filesProblemChanged, this, [this](const QString &problem) {
        update([&](BridgeStatus &s) { s.filesProblem = problem; });
    });
    connect(&core, &BridgeCore::discoveryRoundFinished, this,
            [this](int servers) { update([&](BridgeStatus &s) { s.serversAnswered = servers; }); });

    journalWatcher = new QFileSystemWatcher(this);
    // The bridge's own appends come in bursts; by the end of one the core has reported them.
    journalSettle = new QTimer(this);
    journalSettle->setSingleShot(true);
    journalSettle->setInterval(300);
    connect(journalSettle, &QTimer::timeout, this, &StatusTracker::journalFileChanged);
    const auto changed = [this] {
        watchJournal();
        journalSettle->start();
    };
    connect(journalWatcher, &QFileSystemWatcher::fileChanged, this, changed);
    connect(journalWatcher, &QFileSystemWatcher::directoryChanged, this, changed);
    watchJournal();
}

void StatusTracker::watchJournal()
{
    // The file once it exists; until then its folder, to learn when it is made.
    const QFileInfo journal(core.resultsJournalPath());
    if (journal.exists()) {
        if (!journalWatcher->files().contains(journal.filePath()))
            journalWatcher->addPath(journal.filePath());
    } else if (journal.dir().exists() &&
               !journalWatcher->directories().contains(journal.dir().path())) {
        journalWatcher->addPath(journal.dir().path());
    }
}

template <typename Change> void StatusTracker::update(Change change)
{
    BridgeStatus next = current;
    change(next);
    if (next == current)
        return;
    current = next;
    Q_EMIT statusChanged(current);
}

void StatusTracker::rereadJournal()
{
    update([&](BridgeStatus &s) { s.journalWaiting = journalWaiting(); });
}

qint64 StatusTracker::journalSize() const
{
    const QFileInfo journal(core.resultsJournalPath());
    return journal.exists() ? journal.size() : 0;
}

void StatusTracker::journalFileChanged()
{
    // The size the last report or reading saw: nothing but the bridge's own appends since.
    const qint64 size = journalSize();
    if (size != reportedSize && size != countedSize)
        rereadJournal();
}

int StatusTracker::journalWaiting()
{
    ++readings;
    // Taken before reading: an append while it is read is counted again when it is reported,
    // rather than not at all.
    countedSize = journalSize();
    const JournalReading reading = readResultsJournal(core.resultsJournalPath());
    if (reading.status == JournalReading::Status::Unreadable)
        qCWarning(lcCore).noquote()
            << "cannot tell what waits in the results journal:" << reading.error;
    return reading.waitingCount();
}
