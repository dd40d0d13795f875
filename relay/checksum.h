#pragma once

#include <cstddef>
#include <cstdint>

namespace echoferry {

// The UDP checksum of RFC 768 over the IPv4 pseudo-header (source, destination, protocol 17 and
// the datagram length) and the datagram itself, header and payload, with its checksum field
// counted as zero. An odd last byte is padded with a zero byte. A result of 0 comes back as
// 0xFFFF, because a 0 in the checksum field means "no checksum" to the receiver. Addresses are in
// host byte order; `length` is at least the UDP header size.
std::uint16_t udpChecksum(const std::uint8_t *datagram, std::size_t length, std::uint32_t source,
                          std::uint32_t destination);

// Writes udpChecksum() into the datagram's checksum field, in network byte order.
void storeUdpChecksum(std::uint8_t *datagram, std::size_t length, std::uint32_t source,
                      std::uint32_t destination);

} // namespace echoferry
