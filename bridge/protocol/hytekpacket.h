#pragma once

#include "protocol/codeset.h"

#include <QByteArray>
#include <QString>

// Hytek packets as the timing software frames them: SOH, a code, STX, a body, EOT; replies may
// carry ETX, "CHK=" and an 8-digit checksum before the EOT.
namespace hytek {

inline constexpr char SOH = 0x01;
inline constexpr char STX = 0x02;
inline constexpr char ETX = 0x03;
inline constexpr char EOT = 0x04;

struct SplitPacket
{
    QString code;
    QString body;
};

// True when the packet is at least 5 bytes, starts with SOH, ends with EOT and holds an STX.
bool isValidPacket(const QByteArray &packet);

// The code is the text between SOH and the first STX; the body is everything after it, control
// bytes removed (so a trailer after ETX stays part of the body). Neither is trimmed. The body is
// read in the line's code set.
SplitPacket splitPacket(const QByteArray &packet, CodeSet codeSet = CodeSet::Latin1);

// The wire form of text: one Latin-1 byte per character, "?" for a character Latin-1 lacks.
QByteArray toWireText(const QString &text);

// The sum of all bytes, as 8 upper-case hex digits (the low 32 bits of the sum).
QByteArray checksumText(const QByteArray &bytes);

// SOH, code, STX, body[, ETX, "CHK=", checksum], EOT; the body in the line's code set, "?" for a
// character it lacks.
QByteArray encodeReply(const QString &code, const QString &body, bool withChecksum,
                       CodeSet codeSet = CodeSet::Latin1);

} // namespace hytek
