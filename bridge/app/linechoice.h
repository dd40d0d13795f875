#pragma once

#include "core/bridgeoptions.h"

#include <QString>

#include <optional>

// How the line to the timing software was written, by the command line (--port, --listen,
// --connect, --allow) or the settings file's [line] group (port, listen, connect, allow). Each is
// empty when not given.
struct LineTexts
{
    std::optional<QString> port;
    std::optional<QString> listen;
    std::optional<QString> connect;
    std::optional<QString> allow;
};

// Sets the line in the options from what was written: at most one of port, listen and connect,
// and allow only with listen. prefix names the source in the message ("--", "[line] "). False,
// with the reason in *error, for anything that cannot be used.
bool chooseLine(const LineTexts &texts, const QString &prefix, BridgeOptions &options,
                QString *error);
