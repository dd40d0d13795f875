#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// Reading the bridge's replies: showing their bytes to an operator and checking them against
// the request they answer.
namespace linecheck {

// The bytes as text for a UTF-8 terminal: control bytes by name (<SOH>, <STX>, <ETX>, <EOT>,
// <LF>, ...), each CR as a line end followed by `continuation`, bytes from 0x80 to 0x9F as
// <0x85>, and the others as their Latin-1 characters.
QString showBytes(QByteArrayView bytes, const QString &continuation = {});

// Two upper-case hex digits per byte, separated by blanks, `perLine` bytes to a line; lines
// after the first start with `continuation`.
QString hexBytes(QByteArrayView bytes, const QString &continuation = {}, int perLine = 16);

enum class ChecksumState
{
    Absent,    // no ETX: a reply without checksum
    Good,      // "CHK=" and 8 upper-case hex digits, equal to the sum
    Bad,       // well formed, but not the sum of the bytes
    Malformed, // an ETX not followed by "CHK=", 8 upper-case hex digits and the EOT
};

struct ChecksumCheck
{
    ChecksumState state = ChecksumState::Absent;
    // What the packet carries after "CHK=" (up to the EOT), and the sum it should carry.
    QByteArray received;
    QByteArray computed;
};

// Checks the trailer of a reply packet (SOH .. EOT). The checksum is the sum of every byte from
// the SOH through the "=" of "CHK=", written as 8 upper-case hex digits.
ChecksumCheck verifyChecksum(const QByteArray &packet);

// The reply codes that answer a request code; empty for a code the bridge does not answer or
// that is not known here (then any reply is taken).
QStringList replyCodesFor(const QString &requestCode);

// Whether replies with this code carry a checksum; nothing for a code not known here.
std::optional<bool> replyCarriesChecksum(const QString &replyCode);

// The code of a reply packet: the text between SOH and the first STX (empty without STX).
QString replyCode(const QByteArray &packet);

struct ReplyVerdict
{
    bool ok = false;
    // "SLR, no checksum" or "HMM, checksum 000009CF good" when ok; otherwise what is wrong.
    QString text;
};

// Checks a reply to a request with the given code: the packet's form, its code and checksum.
ReplyVerdict checkReply(const QString &requestCode, const QByteArray &packet);

} // namespace linecheck
