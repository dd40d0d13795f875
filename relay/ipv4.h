#pragma once

#include <cstddef>
#include <cstdint>

namespace echoferry {

// IPv4 addresses are held in host byte order throughout the relay; they turn into network byte
// order only at the socket calls, so that comparisons and the checksum read naturally.
constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFu; // 255.255.255.255
constexpr std::uint32_t kLoopback = 0x7F000001u;         // 127.0.0.1
constexpr std::uint32_t kUnspecified = 0;                // 0.0.0.0: no route, no address

constexpr std::uint8_t kUdpProtocol = 17;
constexpr std::size_t kUdpHeaderSize = 8;
constexpr std::size_t kUdpChecksumOffset = 6;

// The IPv4 total length field is 16 bits wide, so no packet, header included, is larger.
constexpr std::size_t kMaxIpv4PacketSize = 65535;

inline bool isLoopbackNetwork(std::uint32_t address)
{
    return (address >> 24) == 127;
}

} // namespace echoferry
