#include "packet_filter.h"

#include "ipv4.h"

namespace echoferry {
namespace {

std::uint16_t read16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t read32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

constexpr std::size_t kMinIpv4HeaderSize = 20;

} // namespace

std::optional<BroadcastDatagram> limitedBroadcastDatagram(const std::uint8_t *packet,
                                                          std::size_t size)
{
    if (size < kMinIpv4HeaderSize + kUdpHeaderSize || size > kMaxIpv4PacketSize)
        return std::nullopt;

    // The first byte holds the version in its high four bits and the header length, in 4-byte
    // words, in its low four: 0x45 gives version 4 and 20 bytes, 0x46 gives 24.
    const unsigned version = packet[0] >> 4;
    // The header may carry options, so the UDP header starts where the header length says.
    const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    // These checks keep the UDP length read below inside the packet. The fixed fields at offsets 6
    // to 19 always lie within the 20 bytes checked above.
    if (version != 4 || headerSize < kMinIpv4HeaderSize || size < headerSize + kUdpHeaderSize)
        return std::nullopt;
    // More-fragments flag or a fragment offset: only part of a datagram.
    if ((read16(packet + 6) & 0x3FFF) != 0)
        return std::nullopt;
    if (packet[9] != kUdpProtocol || read32(packet + 16) != kLimitedBroadcast)
        return std::nullopt;

    const std::size_t length = size - headerSize;
    // The UDP length must cover exactly the rest of the packet: a 60-byte packet with a 20-byte
    // header needs UDP length 40, so trailing bytes are rejected too.
    if (read16(packet + headerSize + 4) != length)
        return std::nullopt;

    return BroadcastDatagram{read32(packet + 12), headerSize, length};
}

bool sentByThisMachine(std::uint32_t source, std::uint32_t routingSource)
{
    return routingSource != kUnspecified && source == routingSource;
}

} // namespace echoferry
