#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace echoferry {

// One IPv4 address of a network interface, as the system lists them.
struct InterfaceAddress
{
    std::string name;          // the device name, without an address label (":1")
    std::uint32_t address = 0; // host byte order
    bool up = false;
    bool broadcast = false; // the link can carry broadcasts
    bool loopback = false;
};

// The interfaces that get a copy of a broadcast that already left through the interface holding
// `source`: every other interface that is up, can broadcast and has a usable IPv4 address. Each
// gets exactly one copy, sent from its first address in the list, so a second address on one
// link does not double the copy; the interface that carried the original gets none, whichever of
// its addresses the original came from. The list order is kept.
std::vector<InterfaceAddress> relayInterfaces(const std::vector<InterfaceAddress> &addresses,
                                              std::uint32_t source);

// One row of an IPv4 forwarding table.
struct ForwardRoute
{
    std::uint32_t destination = 0; // host byte order, like mask and next hop
    std::uint32_t mask = 0;
    std::uint32_t nextHop = 0;
    unsigned long type = 0; // 3: a direct route (the next hop is a local address)
};

constexpr unsigned long kDirectRouteType = 3;

// The local addresses to send copies from, on systems that keep a direct 255.255.255.255/32 route
// for every interface that can broadcast: the next hop of each such route, in table order, except
// loopback, the unspecified address, `source` (the interface that already carried the original)
// and repeats.
std::vector<std::uint32_t> relayAddressesFromRoutes(const std::vector<ForwardRoute> &routes,
                                                    std::uint32_t source);

} // namespace echoferry
