#pragma once

#include <QString>

// What the command line can change; with no arguments every field keeps its default and the
// bridge behaves as it always has.
struct BridgeOptions
{
    // Listed ahead of the enumerated serial ports, so it is the port opened at start-up: for
    // devices the enumerator cannot see, such as pseudo-terminals and network serial devices.
    QString firstPort;
    // Whether the ports the system reports are listed after it.
    bool listSystemPorts = true;
};
