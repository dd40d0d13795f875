/*
 * Builds the core as a child of this object, so it goes with it, and logs a warning each time the
 * core reports the line not open; start() hands on to the core.
 */
#include "core/headlessbridge.h"

#include "core/bridgecore.h"
#include "core/corelog.h"

HeadlessBridge::HeadlessBridge(const BridgeOptions &options, QObject *parent)
    : QObject(parent), bridge(new BridgeCore(options, this))
{
    connect(bridge, &BridgeCore::lineStateChanged, this,
            [](const QString &line, bool open, const QString &detail) {
                if (!open)
                    qCWarning(lcCore).noquote() << "the line" << line << "is not open (" << detail
                                                << "); no requests will arrive";
            });
}

HeadlessBridge::~HeadlessBridge() = default;

void HeadlessBridge::start()
{
    bridge->start();
}
