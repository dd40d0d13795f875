/*
 * Checks the bridge's reply packets against the request they answer and renders raw bytes as text
 * for an operator. checkReply first requires hytek::isValidPacket, then reads the code with
 * replyCode and compares it with the request's entry in the replyRules table. It then classifies
 * the trailer with verifyChecksum and crosses that state with the rule saying whether this reply
 * code carries a checksum. showBytes also renders codes and received trailers inside verdict
 * texts; the rule table is a function-local static built on first use.
 */
#include "replycheck.h"

#include "protocol/hytekpacket.h"

#include <QHash>

#include <algorithm>

namespace linecheck {

namespace {

// Indexed directly by byte value, so it must hold exactly 32 names in ASCII order, 0x00 through
// 0x1F.
const char *const kControlNames[] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
};

const QByteArray kChecksumLabel = QByteArrayLiteral("CHK=");
constexpr qsizetype kChecksumDigits = 8;

// replyCodes lists every code accepted as an answer; withChecksum says whether those replies end
// with a CHK= trailer.
struct ReplyRule
{
    QStringList replyCodes;
    bool withChecksum;
};

// What the bridge answers to each request it knows. NXE is answered by nobody.
const QHash<QString, ReplyRule> &replyRules()
{
    // Each reply code appears in only one rule, so replyCarriesChecksum's first-match search is
    // unambiguous; IRQ accepts either IRP or AMB.
    static const QHash<QString, ReplyRule> rules = {
        {QStringLiteral("SLM"), {{QStringLiteral("SLR")}, false}},
        {QStringLiteral("IDM"), {{QStringLiteral("IDR")}, false}},
        {QStringLiteral("REM"), {{QStringLiteral("RER")}, false}},
        {QStringLiteral("WHM"), {{QStringLiteral("WHR")}, false}},
        {QStringLiteral("SCM"), {{QStringLiteral("SCR")}, false}},
        {QStringLiteral("SFM"), {{QStringLiteral("SFR")}, false}},
        {QStringLiteral("HFL"), {{QStringLiteral("HMM")}, true}},
        {QStringLiteral("SRQ"), {{QStringLiteral("SRP")}, true}},
        {QStringLiteral("RFL"), {{QStringLiteral("ROK")}, true}},
        {QStringLiteral("IRQ"), {{QStringLiteral("IRP"), QStringLiteral("AMB")}, true}},
    };
    return rules;
}

bool isUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

QString showBytes(QByteArrayView bytes, const QString &continuation)
{
    QString out;
    out.reserve(bytes.size());
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        // CR is tested before the control-byte branch, so it never shows as <CR> but breaks the
        // line, followed by the caller's continuation indent.
        if (u == '\r') {
            out += QLatin1Char('\n');
            out += continuation;
        } else if (u < 0x20) {
            out += QLatin1Char('<');
            out += QLatin1String(kControlNames[u]);
            out += QLatin1Char('>');
        } else if (u == 0x7F) {
            out += QLatin1String("<DEL>");
        } else if (u >= 0x80 && u <= 0x9F) {
            // C1 bytes have no visible Latin-1 glyph, so 0x85 becomes "<0x85>"; bytes 0xA0 to 0xFF
            // fall through to their Latin-1 characters.
            out += QStringLiteral("<0x%1>").arg(QString::number(u, 16).toUpper());
        } else {
            out += QChar(char16_t(u));
        }
    }
    return out;
}

QString hexBytes(QByteArrayView bytes, const QString &continuation, int perLine)
{
    QString out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // With perLine 16, byte 16 starts a new line with the continuation instead of a blank;
        // perLine of zero or less keeps everything on one line.
        if (i > 0 && perLine > 0 && i % perLine == 0) {
            out += QLatin1Char('\n');
            out += continuation;
        } else if (i > 0) {
            out += QLatin1Char(' ');
        }
        out += QString::number(static_cast<unsigned char>(bytes.at(i)), 16)
                   .rightJustified(2, u'0')
                   .toUpper();
    }
    return out;
}

ChecksumCheck verifyChecksum(const QByteArray &packet)
{
    ChecksumCheck check;
    const qsizetype stx = packet.indexOf(hytek::STX);
    // ETX is searched from the STX onward, or from byte 0 without STX; no ETX leaves the Absent
    // state with empty fields.
    const qsizetype etx = packet.indexOf(hytek::ETX, stx < 0 ? 0 : stx);
    if (etx < 0)
        return check;

    // Index just past "CHK="; for example, ETX at 20 gives labelEnd 25.
    const qsizetype labelEnd = etx + 1 + kChecksumLabel.size();
    const qsizetype end = packet.endsWith(hytek::EOT) ? packet.size() - 1 : packet.size();
    check.received = packet.mid(labelEnd, end - labelEnd);
    // A trailer too short for the label, or a wrong label, reports everything between ETX and the
    // end as received and leaves computed empty, which checkReply shows as "unknown".
    if (labelEnd > end || packet.mid(etx + 1, kChecksumLabel.size()) != kChecksumLabel) {
        check.state = ChecksumState::Malformed;
        check.received = packet.mid(etx + 1, end - etx - 1);
        return check;
    }
    // Computed before the format checks, so a malformed trailer with a proper label still reports
    // the expected sum.
    check.computed = hytek::checksumText(packet.left(labelEnd));
    const bool wellFormed =
        check.received.size() == kChecksumDigits &&
        std::all_of(check.received.begin(), check.received.end(), isUpperHexDigit) &&
        packet.endsWith(hytek::EOT);
    if (!wellFormed)
        check.state = ChecksumState::Malformed;
    else
        check.state = check.received == check.computed ? ChecksumState::Good : ChecksumState::Bad;
    return check;
}

QStringList replyCodesFor(const QString &requestCode)
{
    // An unknown request code yields a default rule with an empty list, which makes checkReply
    // accept any reply code.
    return replyRules().value(requestCode).replyCodes;
}

std::optional<bool> replyCarriesChecksum(const QString &replyCode)
{
    for (const ReplyRule &rule : replyRules()) {
        if (rule.replyCodes.contains(replyCode))
            return rule.withChecksum;
    }
    return std::nullopt;
}

QString replyCode(const QByteArray &packet)
{
    const qsizetype stx = packet.indexOf(hytek::STX);
    if (stx < 0)
        return {};
    // Without a leading SOH the code is taken from byte 0.
    const qsizetype start = packet.startsWith(hytek::SOH) ? 1 : 0;
    return QString::fromLatin1(packet.mid(start, stx - start));
}

ReplyVerdict checkReply(const QString &requestCode, const QByteArray &packet)
{
    if (!hytek::isValidPacket(packet))
        return {false, QStringLiteral("not a packet: it needs SOH, a code, STX and EOT")};

    const QString code = replyCode(packet);
    const QString shownCode = showBytes(code.toLatin1());
    const QStringList expected = replyCodesFor(requestCode);
    if (!expected.isEmpty() && !expected.contains(code))
        return {false, QStringLiteral("reply code %1 to %2, expected %3")
                           .arg(shownCode, requestCode, expected.join(QLatin1String(" or ")))};

    const ChecksumCheck checksum = verifyChecksum(packet);
    // Nothing for a code absent from the table: such replies pass both without a checksum and with
    // a good one.
    const std::optional<bool> wanted = replyCarriesChecksum(code);
    switch (checksum.state) {
    case ChecksumState::Absent:
        if (wanted.value_or(false))
            return {false,
                    QStringLiteral("%1 without checksum: %1 replies carry one").arg(shownCode)};
        return {true, QStringLiteral("%1, no checksum").arg(shownCode)};
    // A malformed trailer fails whatever the rule expects.
    case ChecksumState::Malformed:
        return {false,
                QStringLiteral("malformed checksum \"%1\": ETX must be followed by "
                               "CHK=, 8 upper-case hex digits and EOT (sum %2)")
                    .arg(showBytes(checksum.received),
                         checksum.computed.isEmpty() ? QStringLiteral("unknown")
                                                     : QString::fromLatin1(checksum.computed))};
    case ChecksumState::Bad:
        return {false, QStringLiteral("bad checksum: received %1, computed %2")
                           .arg(QString::fromLatin1(checksum.received),
                                QString::fromLatin1(checksum.computed))};
    case ChecksumState::Good:
        break;
    }
    // A good checksum is still rejected when the rule says this reply code carries none.
    if (wanted.has_value() && !*wanted)
        return {false, QStringLiteral("%1 with checksum: %1 replies carry none").arg(shownCode)};
    return {true, QStringLiteral("%1, checksum %2 good")
                      .arg(shownCode, QString::fromLatin1(checksum.received))};
}

} // namespace linecheck
