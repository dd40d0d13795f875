#pragma once

// Starting and stopping the broadcast relay (echoferry) around a discovery round. One file per
// platform; this interface and the Windows file use no Qt, so the Windows side is compiled here
// with mingw-w64.

#include <cstdint>
#include <optional>
#include <string>

namespace relaycontrol {

using ProcessId = std::int64_t;

// True when some running process is the relay (its name contains "echoferry"), whoever started it.
bool isEchoferryRunning();

// Starts the relay from applicationDir (UTF-8) with the single argument "run", detached and
// without a console window. The id of the started process, or no value when it did not start.
std::optional<ProcessId> startEchoferry(const std::string &applicationDir);

// Ends the relay process that startEchoferry started, if it still runs.
void stopEchoferry(ProcessId id);

} // namespace relaycontrol
