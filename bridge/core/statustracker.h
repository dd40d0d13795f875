#pragma once

#include "core/bridgestatus.h"

#include <QObject>

class BridgeCore;
class QFileSystemWatcher;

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

Q_SIGNALS:
    void statusChanged(const BridgeStatus &status);

private:
    // Applies a change and tells of it, unless nothing changed.
    template <typename Change> void update(Change change);
    int journalWaiting() const;
    void watchJournal();

    BridgeCore &core;
    BridgeStatus current;
    // Another program may send the journal again (hytekbridge --resend-journal beside the
    // headless service): the file itself tells when it changed.
    QFileSystemWatcher *journalWatcher = nullptr;
};
