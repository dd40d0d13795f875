#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace echoferry {

// Where the UDP datagram sits inside a received IPv4 packet, and who sent it.
struct BroadcastDatagram
{
    std::uint32_t source = 0; // the packet's source address, host byte order
    std::size_t offset = 0;   // start of the UDP header (the IPv4 header length)
    std::size_t length = 0;   // UDP header plus payload
};

// Looks at one packet as a raw IPv4 socket delivers it, IPv4 header included, `size` bytes long.
// Gives the UDP datagram inside when the packet is a whole UDP datagram addressed to
// 255.255.255.255, and nothing for anything else: short or cut packets, other protocols, other
// destinations (a subnet broadcast such as x.y.z.255 is not ours to spread), fragments, and
// datagrams whose UDP length disagrees with the packet, which no receiver would accept anyway.
std::optional<BroadcastDatagram> limitedBroadcastDatagram(const std::uint8_t *packet,
                                                          std::size_t size);

// A broadcast counts as sent by a program on this machine when its source is the address the
// system itself uses for 255.255.255.255. That leaves out broadcasts that other hosts sent, and
// the relay's own copies, which carry another interface's address. `routingSource` 0.0.0.0 means
// there is no route at all: then nothing is relayed, not even a datagram from 0.0.0.0 (a DHCP
// client's), whose source would otherwise match.
bool sentByThisMachine(std::uint32_t source, std::uint32_t routingSource);

} // namespace echoferry
