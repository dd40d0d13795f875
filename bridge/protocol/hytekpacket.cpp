/*
 * Frames and unframes Hytek packets. The validity check looks only at the size, the two ends and
 * the presence of an STX. splitPacket sorts bytes into code or body by the last SOH or STX seen.
 * encodeReply builds a reply from SOH to EOT, with the checksum computed over every byte before
 * it.
 */
#include "protocol/hytekpacket.h"

namespace hytek {

bool isValidPacket(const QByteArray &packet)
{
    return packet.size() >= 5 && packet.front() == SOH && packet.back() == EOT &&
           packet.contains(STX);
}

SplitPacket splitPacket(const QByteArray &packet, CodeSet codeSet)
{
    QByteArray code;
    QByteArray body;
    bool inBody = false;
    for (const char b : packet) {
        switch (b) {
        case SOH:
            // A later SOH switches back to the code, and the bytes after it are appended to the
            // code already collected.
            inBody = false;
            break;
        case STX:
            inBody = true;
            break;
        case ETX:
        // These bytes are dropped without ending the body, so text after an ETX, such as a CHK=
        // trailer, joins the body.
        case EOT:
            break;
        default:
            (inBody ? body : code).append(b);
            break;
        }
    }
    return {QString::fromLatin1(code), decodeText(body, codeSet)};
}

QByteArray toWireText(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    // Walk code points, not UTF-16 units: a character outside the BMP is one "?", not two.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair gives one "?"; a lone surrogate is above 0xFF and also gives "?".
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            out.append('?');
        } else if (c.unicode() > 0xFF) {
            out.append('?');
        } else {
            out.append(static_cast<char>(c.unicode()));
        }
    }
    return out;
}

QByteArray checksumText(const QByteArray &bytes)
{
    quint32 sum = 0;
    for (const char b : bytes)
        sum += static_cast<unsigned char>(b);
    // The sum wraps at 32 bits. A sum of 300 gives "0000012C".
    return QByteArray::number(sum, 16).toUpper().rightJustified(8, '0');
}

QByteArray encodeReply(const QString &code, const QString &body, bool withChecksum, CodeSet codeSet)
{
    QByteArray packet;
    packet.append(SOH);
    packet.append(toWireText(code));
    packet.append(STX);
    // Only the body follows the code set; the code always goes out as Latin-1 wire text.
    packet.append(encodeText(body, codeSet));
    if (withChecksum) {
        packet.append(ETX);
        packet.append("CHK=");
        // The checksum covers SOH through "CHK=", and the EOT is appended after it.
        packet.append(checksumText(packet));
    }
    packet.append(EOT);
    return packet;
}

} // namespace hytek
