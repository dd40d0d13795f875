#include "relay.h"

namespace echoferry {

// systemd runs the relay as the console program "echoferry run" (see Ferrowave.service) and asks
// it to stop with SIGTERM, which runRelay() answers; there is no dispatcher to hand over to.
std::optional<int> runAsService()
{
    return std::nullopt;
}

} // namespace echoferry
