#pragma once

// The window over a bridge of its own, started as the program starts it: the view first, then
// the bridge.

#include "core/bridge.h"
#include "core/bridgecore.h"
#include "shell/kvhytekemulatordialog.h"

struct WindowedBridge
{
    Bridge bridge;
    KVHytekEmulatorDialog dialog;

    explicit WindowedBridge(const BridgeOptions &options) : bridge(options), dialog(bridge)
    {
        bridge.start();
    }

    BridgeCore *core() { return &bridge.core(); }
};
