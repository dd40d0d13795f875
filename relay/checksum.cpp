#include "checksum.h"

#include "ipv4.h"

namespace echoferry {

std::uint16_t udpChecksum(const std::uint8_t *datagram, std::size_t length, std::uint32_t source,
                          std::uint32_t destination)
{
    // 64 bits hold the sum of the largest datagram (32768 words of 0xFFFF) without folding; the
    // carries are folded once at the end, which gives the same one's complement sum.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        if (i == kUdpChecksumOffset)
            continue;
        sum += static_cast<std::uint32_t>(datagram[i] << 8 | datagram[i + 1]);
    }
    if (length % 2 != 0)
        sum += static_cast<std::uint32_t>(datagram[length - 1] << 8);

    sum += source >> 16;
    sum += source & 0xFFFFu;
    sum += destination >> 16;
    sum += destination & 0xFFFFu;
    sum += kUdpProtocol;
    sum += length;

    while (sum >> 16)
        sum = (sum & 0xFFFFu) + (sum >> 16);
    const auto checksum = static_cast<std::uint16_t>(~sum & 0xFFFFu);
    return checksum == 0 ? 0xFFFF : checksum;
}

void storeUdpChecksum(std::uint8_t *datagram, std::size_t length, std::uint32_t source,
                      std::uint32_t destination)
{
    const std::uint16_t checksum = udpChecksum(datagram, length, source, destination);
    datagram[kUdpChecksumOffset] = static_cast<std::uint8_t>(checksum >> 8);
    datagram[kUdpChecksumOffset + 1] = static_cast<std::uint8_t>(checksum & 0xFF);
}

} // namespace echoferry
