#include "relay_targets.h"

#include "ipv4.h"

#include <algorithm>

namespace echoferry {

std::vector<InterfaceAddress> relayInterfaces(const std::vector<InterfaceAddress> &addresses,
                                              std::uint32_t source)
{
    std::vector<std::string> done;
    for (const InterfaceAddress &entry : addresses) {
        if (entry.address == source)
            done.push_back(entry.name);
    }

    std::vector<InterfaceAddress> targets;
    for (const InterfaceAddress &entry : addresses) {
        if (!entry.up || !entry.broadcast || entry.loopback)
            continue;
        if (entry.address == kUnspecified || isLoopbackNetwork(entry.address))
            continue;
        if (std::find(done.begin(), done.end(), entry.name) != done.end())
            continue;
        // Marking the device keeps its later addresses out, so the first listed address is the one
        // used.
        done.push_back(entry.name);
        targets.push_back(entry);
    }
    return targets;
}

std::vector<std::uint32_t> relayAddressesFromRoutes(const std::vector<ForwardRoute> &routes,
                                                    std::uint32_t source)
{
    std::vector<std::uint32_t> addresses;
    for (const ForwardRoute &route : routes) {
        if (route.destination != kLimitedBroadcast || route.mask != kLimitedBroadcast ||
            route.type != kDirectRouteType)
            continue;
        const std::uint32_t address = route.nextHop;
        // Here the original's path is excluded by address alone, not by device.
        if (address == kUnspecified || isLoopbackNetwork(address) || address == source)
            continue;
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end())
            continue;
        addresses.push_back(address);
    }
    return addresses;
}

} // namespace echoferry
