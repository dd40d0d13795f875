#include "protocol/packetreader.h"

#include "protocol/hytekpacket.h"

namespace hytek {

QList<PacketReader::Item> PacketReader::feed(QByteArrayView chunk)
{
    QList<Item> items;
    for (const char c : chunk) {
        if (c == SOH) {
            // Whatever came before a SOH is not part of this packet: noise, or a packet that
            // never got its EOT.
            if (!pendingBytes.isEmpty())
                items.append({Item::Stray, takePending()});
            pendingBytes.append(c);
        } else if (c == EOT) {
            pendingBytes.append(c);
            const bool isPacket = pendingBytes.startsWith(SOH);
            items.append({isPacket ? Item::Packet : Item::Stray, takePending()});
        } else {
            pendingBytes.append(c);
        }
    }
    return items;
}

QByteArray PacketReader::takePending()
{
    QByteArray bytes;
    bytes.swap(pendingBytes);
    return bytes;
}

} // namespace hytek
