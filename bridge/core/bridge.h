#pragma once

#include "core/bridgeoptions.h"

#include <QObject>

class BridgeCore;
class StatusTracker;

// The bridge as the program runs it: the core that does the work and the status that every view
// shows. The program builds one and hands it to its view (the window, or the headless program's
// log), and to the status page; the views only watch it and pass on the operator's choices.
// Nothing opens or sends anything until start(), so a view is built and connected first and
// misses nothing.
class Bridge : public QObject
{
    Q_OBJECT

public:
    explicit Bridge(const BridgeOptions &options, QObject *parent = nullptr);
    ~Bridge() override;

    BridgeCore &core() const { return *engine; }
    StatusTracker &status() const { return *tracker; }

    // Start-up, once: the line, a discovery round, the database the command line names.
    void start();
    bool isStarted() const { return running; }

Q_SIGNALS:
    void started();

private:
    BridgeCore *engine = nullptr;
    StatusTracker *tracker = nullptr;
    bool running = false;
};
