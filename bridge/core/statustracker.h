#pragma once

#include "core/bridgestatus.h"

#include <QObject>

class BridgeCore;

// Keeps the bridge's status current from what the core tells: the line, the last request, the
// meet database, the results stored and waiting in the journal, the last discovery round. The
// window and the headless program both show what it keeps.
class StatusTracker : public QObject
{
    Q_OBJECT

public:
    // Reads what the core knows already, the journal's waiting entries from its watcher.
    explicit StatusTracker(BridgeCore &core, QObject *parent = nullptr);

    const BridgeStatus &status() const { return current; }

    // How often the journal file has been read and parsed since start, for tests that show it is
    // not read for every body journalled.
    int journalReadings() const;

Q_SIGNALS:
    void statusChanged(const BridgeStatus &status);

private:
    // Applies a change and tells of it, unless nothing changed.
    template <typename Change> void update(Change change);

    BridgeCore &core;
    BridgeStatus current;
};
