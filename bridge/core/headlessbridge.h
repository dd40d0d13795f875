#pragma once

#include "core/bridgeoptions.h"

#include <QObject>

class BridgeCore;

// The bridge without a window or tray, for a small Linux box beside the timing computer or a
// service: the core does the work, and everything it tells goes to the log.
class HeadlessBridge : public QObject
{
    Q_OBJECT

public:
    explicit HeadlessBridge(const BridgeOptions &options, QObject *parent = nullptr);
    ~HeadlessBridge() override;

    void start();

    BridgeCore &core() const { return *bridge; }

private:
    BridgeCore *bridge = nullptr;
};
