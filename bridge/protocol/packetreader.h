#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace hytek {

// Cuts what arrives on a line into packets from SOH to EOT, however the bytes are split over
// reads. Unlike the bridge's framing it keeps what lies outside a packet (noise before a SOH, a
// packet cut short by the next SOH, bytes ending in an EOT without SOH), so that a reader on the
// timing software's side can show it: on a cable under test such bytes are the interesting part.
class PacketReader
{
public:
    struct Item
    {
        enum Kind
        {
            Packet,
            Stray
        };
        Kind kind = Packet;
        QByteArray bytes;

        friend bool operator==(const Item &a, const Item &b)
        {
            return a.kind == b.kind && a.bytes == b.bytes;
        }
    };

    // The packets and stray runs completed by this chunk, in arrival order.
    QList<Item> feed(QByteArrayView chunk);

    // Bytes of an unfinished packet or stray run.
    const QByteArray &pending() const { return pendingBytes; }
    QByteArray takePending();

private:
    QByteArray pendingBytes;
};

} // namespace hytek
