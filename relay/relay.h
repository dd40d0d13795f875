#pragma once

#include <functional>
#include <optional>

namespace echoferry {

// Runs the relay until it is asked to stop (0) or a fatal error ends it (1, after the message).
// `ready` is called once the sockets are set up and the relay waits for broadcasts: the service
// reports itself running only then.
int runRelay(const std::function<void()> &ready = {});

// Asks a running relay to return from runRelay() with 0. Safe from another thread: the service
// control handler calls it from the service dispatcher's thread.
void requestStop();

// When the service manager started the process: serves it until the service stops and gives the
// process exit code. Nothing when the process was started from a command line (the relay then
// runs as a console program, which is also how systemd runs it).
std::optional<int> runAsService();

// Writes "%serror: %s failed with error code %d: %s" with the system's text for `code`.
void reportError(bool fatal, const char *operation, int code);

} // namespace echoferry
