#pragma once

#include "core/bridgestatus.h"

#include <QObject>

class Bridge;

// The bridge without a window or tray, for a small Linux box beside the timing computer or a
// service: the core does the work, and everything it tells goes to the log. Under systemd it
// reports readiness once started and the status line on every change.
class HeadlessBridge : public QObject
{
    Q_OBJECT

public:
    // A view of the bridge; building it starts nothing. Once the bridge has started, it says so
    // in the log and to systemd.
    explicit HeadlessBridge(Bridge &bridge, QObject *parent = nullptr);
    ~HeadlessBridge() override;

private:
    void onStarted();
    void onStatusChanged(const BridgeStatus &status);

    Bridge &bridge;
    bool started = false;
    BridgeStatus logged; // as the last status line in the log told it
    QString toldSystemd; // the last STATUS= sent
};
