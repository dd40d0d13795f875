#pragma once

#include "core/bridgeoptions.h"
#include "core/bridgestatus.h"

#include <QObject>

class BridgeCore;
class StatusTracker;

// The bridge without a window or tray, for a small Linux box beside the timing computer or a
// service: the core does the work, and everything it tells goes to the log. Under systemd it
// reports readiness once started and the status line on every change.
class HeadlessBridge : public QObject
{
    Q_OBJECT

public:
    explicit HeadlessBridge(const BridgeOptions &options, QObject *parent = nullptr);
    ~HeadlessBridge() override;

    void start();

    BridgeCore &core() const { return *bridge; }
    StatusTracker &status() const { return *tracker; }

private:
    void onStatusChanged(const BridgeStatus &status);

    BridgeCore *bridge = nullptr;
    StatusTracker *tracker = nullptr;
    bool started = false;
    BridgeStatus logged; // as the last status line in the log told it
    QString toldSystemd; // the last STATUS= sent
};
