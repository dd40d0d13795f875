// The relay's view of a packet from its raw socket, any bytes at all: the filter that picks the
// limited broadcasts to spread and the UDP checksum of the copies it sends. No Qt, like the relay.
//
// Properties besides "no crash, no leak":
// - a datagram the filter gives lies inside the packet, its UDP length field agrees, and the
//   packet is an unfragmented IPv4 UDP packet to 255.255.255.255 from the source it reports;
// - the checksum equals a plain RFC 1071 sum folded at every step, ignores the bytes in the
//   checksum field, and a datagram that carries it sums to 0xFFFF with its pseudo-header.

#include "fuzzcheck.h"

#include "checksum.h"
#include "packet_filter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace echoferry;

namespace {

std::uint32_t read32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

// One's complement sum of 16-bit words, folded after every addition.
std::uint16_t addWord(std::uint16_t sum, std::uint16_t word)
{
    const std::uint32_t total = std::uint32_t(sum) + word;
    return static_cast<std::uint16_t>((total & 0xFFFF) + (total >> 16));
}

std::uint16_t pseudoHeaderAndData(const std::vector<std::uint8_t> &datagram, std::uint32_t source,
                                  std::uint32_t destination, bool skipChecksumField)
{
    std::uint16_t sum = 0;
    sum = addWord(sum, std::uint16_t(source >> 16));
    sum = addWord(sum, std::uint16_t(source));
    sum = addWord(sum, std::uint16_t(destination >> 16));
    sum = addWord(sum, std::uint16_t(destination));
    sum = addWord(sum, 17);
    sum = addWord(sum, std::uint16_t(datagram.size()));
    for (std::size_t i = 0; i < datagram.size(); i += 2) {
        if (skipChecksumField && i == 6)
            continue;
        const std::uint8_t low = i + 1 < datagram.size() ? datagram[i + 1] : 0;
        sum = addWord(sum, std::uint16_t(datagram[i] << 8 | low));
    }
    return sum;
}

void checkChecksum(std::vector<std::uint8_t> datagram, std::uint32_t source,
                   std::uint32_t destination)
{
    const std::uint16_t checksum =
        udpChecksum(datagram.data(), datagram.size(), source, destination);
    const std::uint16_t reference =
        static_cast<std::uint16_t>(~pseudoHeaderAndData(datagram, source, destination, true));
    FUZZ_CHECK(checksum == (reference == 0 ? 0xFFFF : reference));

    datagram[6] = static_cast<std::uint8_t>(~datagram[6]);
    datagram[7] = static_cast<std::uint8_t>(datagram[7] + 1);
    FUZZ_CHECK(udpChecksum(datagram.data(), datagram.size(), source, destination) == checksum);

    storeUdpChecksum(datagram.data(), datagram.size(), source, destination);
    FUZZ_CHECK((datagram[6] << 8 | datagram[7]) == checksum);
    FUZZ_CHECK(pseudoHeaderAndData(datagram, source, destination, false) == 0xFFFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<BroadcastDatagram> found = limitedBroadcastDatagram(data, size);
    if (found) {
        FUZZ_CHECK(size <= 65535);
        FUZZ_CHECK(found->offset == std::size_t(data[0] & 0x0F) * 4 && found->offset >= 20);
        FUZZ_CHECK(found->length >= 8 && found->offset + found->length == size);
        FUZZ_CHECK(data[0] >> 4 == 4 && data[9] == 17);
        FUZZ_CHECK((data[6] & 0x3F) == 0 && data[7] == 0);
        FUZZ_CHECK(read32(data + 16) == 0xFFFFFFFFu);
        FUZZ_CHECK(found->source == read32(data + 12));
        const std::uint8_t *udp = data + found->offset;
        FUZZ_CHECK(std::size_t(udp[4] << 8 | udp[5]) == found->length);

        const std::vector<std::uint8_t> datagram(udp, udp + found->length);
        checkChecksum(datagram, found->source, 0xFFFFFFFFu);
        // The relay's copies leave from another interface's address.
        checkChecksum(datagram, found->source ^ 0x00010000u, 0xFFFFFFFFu);
    }

    // Any bytes as a datagram of their own, the addresses from its first bytes.
    if (size >= 8 && size <= 65535) {
        const std::vector<std::uint8_t> datagram(data, data + size);
        checkChecksum(datagram, read32(data), read32(data + 4));
    }

    if (size >= 8) {
        const std::uint32_t source = read32(data);
        const std::uint32_t routingSource = read32(data + 4);
        FUZZ_CHECK(sentByThisMachine(source, routingSource) ==
                   (routingSource != 0 && source == routingSource));
    }
    return 0;
}
