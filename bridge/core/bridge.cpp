/*
 * Owns the core and its status tracker as Qt children, and starts the core only once, announcing
 * it with started().
 */
#include "core/bridge.h"

#include "core/bridgecore.h"
#include "core/statustracker.h"

Bridge::Bridge(const BridgeOptions &options, QObject *parent)
    : QObject(parent), engine(new BridgeCore(options, this)),
      tracker(new StatusTracker(*engine, this))
{
}

Bridge::~Bridge() = default;

void Bridge::start()
{
    if (running)
        return;
    running = true;
    engine->start();
    Q_EMIT started();
}
