#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Cuts the line's byte stream (serial or TCP) into packets from SOH to EOT. It never looks inside a
// packet. One framer per connection: bytes of a packet cut off by a disconnect must not be joined
// to the next connection's.
class PacketFramer
{
public:
    // The largest packet, SOH and EOT included. Without a cap a line that never sends EOT would
    // grow pending without end; a packet that exceeds it is dropped whole rather than handed on
    // cut short, because a truncated results table would store part of a heat.
    static constexpr qsizetype kMaxPacketSize = 64 * 1024;

    // Returns the packets completed by this chunk, in arrival order.
    QList<QByteArray> feed(QByteArrayView chunk);

    const QByteArray &pending() const { return pendingBytes; }

private:
    QByteArray pendingBytes;
    bool overflowed = false;
};
