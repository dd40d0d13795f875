#pragma once

#include "core/bridgestatus.h"

#include <QObject>

class BridgeCore;
class QFileSystemWatcher;
class QTimer;

// Keeps the bridge's status current from what the core tells: the line, the last request, the
// meet database, the results stored and waiting in the journal, the last discovery round. The
// window and the headless program both show what it keeps.
class StatusTracker : public QObject
{
    Q_OBJECT

public:
    // Reads what the core knows already and the journal's waiting entries.
    explicit StatusTracker(BridgeCore &core, QObject *parent = nullptr);

    const BridgeStatus &status() const { return current; }

    // Reads the journal's waiting entries again: after something else wrote to it.
    void rereadJournal();

    // How often the journal file has been read and parsed since start, for tests that show it is
    // not read for every body journalled.
    int journalReadings() const { return readings; }

Q_SIGNALS:
    void statusChanged(const BridgeStatus &status);

private:
    // Applies a change and tells of it, unless nothing changed.
    template <typename Change> void update(Change change);
    int journalWaiting();
    void watchJournal();
    void journalFileChanged();
    qint64 journalSize() const;

    BridgeCore &core;
    BridgeStatus current;
    // Another program may send the journal again (hytekbridge --resend-journal beside the
    // headless service): the file itself tells when it changed.
    QFileSystemWatcher *journalWatcher = nullptr;
    // Reading the journal means parsing all of it, on the line's thread: a meet's worth of
    // bodies journalled one after another (a folder of results files at start) would hold up the
    // line. So the count follows what the core reports, and the file is read only when it grew
    // beyond what the reports account for: when another program wrote to it. The journal only
    // grows, so its size tells whether anything but the reported bodies was added.
    qint64 countedSize = -1;  // at the last reading
    qint64 reportedSize = -1; // at the last body the core reported journalled
    QTimer *journalSettle = nullptr;
    int readings = 0;
};
