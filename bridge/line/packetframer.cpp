/*
 * Looks at each byte in turn. SOH discards whatever was pending and starts afresh. EOT hands the
 * pending bytes on only when they begin with SOH and stayed under the cap, then clears them. Bytes
 * outside a packet are collected and thrown away at the next EOT.
 */
#include "line/packetframer.h"

#include "line/linelog.h"

namespace {
constexpr char SOH = 0x01;
constexpr char EOT = 0x04;
} // namespace

QList<QByteArray> PacketFramer::feed(QByteArrayView chunk)
{
    QList<QByteArray> packets;
    for (const char c : chunk) {
        if (c == EOT) {
            const bool isPacket = !pendingBytes.isEmpty() && pendingBytes.front() == SOH;
            if (overflowed) {
                if (isPacket)
                    qCWarning(lcLine)
                        << "dropped a packet longer than" << kMaxPacketSize << "bytes";
            } else if (isPacket) {
                pendingBytes.append(c);
                packets.append(pendingBytes);
            }
            pendingBytes.clear();
            overflowed = false;
        } else if (c == SOH) {
            pendingBytes.clear();
            overflowed = false;
            pendingBytes.append(c);
        } else if (pendingBytes.size() < kMaxPacketSize - 1) {
            pendingBytes.append(c);
        } else if (!overflowed) {
            overflowed = true;
            qCWarning(lcLine) << "more than" << kMaxPacketSize
                              << "bytes without EOT: discarding bytes until the next SOH or EOT";
        }
    }
    return packets;
}
