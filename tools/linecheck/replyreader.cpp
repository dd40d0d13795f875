#include "replyreader.h"

#include "protocol/hytekpacket.h"

namespace linecheck {

QList<ReplyReader::Item> ReplyReader::feed(QByteArrayView chunk)
{
    QList<Item> items;
    for (const char c : chunk) {
        if (c == hytek::SOH) {
            // Whatever came before a SOH is not part of this packet: noise, or a packet that
            // never got its EOT.
            if (!pendingBytes.isEmpty())
                items.append({Item::Stray, takePending()});
            pendingBytes.append(c);
        } else if (c == hytek::EOT) {
            pendingBytes.append(c);
            const bool isPacket = pendingBytes.startsWith(hytek::SOH);
            items.append({isPacket ? Item::Packet : Item::Stray, takePending()});
        } else {
            pendingBytes.append(c);
        }
    }
    return items;
}

QByteArray ReplyReader::takePending()
{
    QByteArray bytes;
    bytes.swap(pendingBytes);
    return bytes;
}

} // namespace linecheck
