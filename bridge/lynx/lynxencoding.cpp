/*
 * Maps the two code-set names to LynxCodeSet and back, and turns text into a file's bytes and
 * back. Writing uses either UTF-16LE behind the mark FF FE or the single-byte codec. Reading tries
 * a byte-order mark first, then strict UTF-8 for bytes outside ASCII, then the single-byte codec.
 * The two tables in the anonymous namespace drive every lookup, so a name or a mark is added
 * there.
 */
#include "lynx/lynxencoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>

namespace {

struct LynxCodeSetName
{
    LynxCodeSet set;
    QLatin1String name;
};

constexpr std::array<LynxCodeSetName, 2> kNames{{
    {LynxCodeSet::SingleByte, QLatin1String("single")},
    {LynxCodeSet::Unicode, QLatin1String("unicode")},
}};

struct ByteOrderMark
{
    QByteArrayView bytes;
    QStringDecoder::Encoding encoding;
};

// No mark here begins another, so which entry matches does not depend on the order of the table.
const std::array<ByteOrderMark, 3> kByteOrderMarks{{
    {QByteArrayView("\xFF\xFE"), QStringDecoder::Utf16LE},
    {QByteArrayView("\xFE\xFF"), QStringDecoder::Utf16BE},
    {QByteArrayView("\xEF\xBB\xBF"), QStringDecoder::Utf8},
}};

} // namespace

std::optional<LynxCodeSet> lynxCodeSetFromName(QStringView name)
{
    for (const LynxCodeSetName &entry : kNames) {
        if (name.compare(entry.name, Qt::CaseInsensitive) == 0)
            return entry.set;
    }
    return std::nullopt;
}

QString lynxCodeSetName(LynxCodeSet set)
{
    for (const LynxCodeSetName &entry : kNames) {
        if (entry.set == set)
            return entry.name;
    }
    return QString();
}

QByteArray encodeLynxFile(const QString &text, LynxCodeSet set, CodeSet singleByte)
{
    if (set == LynxCodeSet::SingleByte)
        return encodeText(text, singleByte);
    QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::Stateless);
    // The encoder writes only the code units and no mark, so the mark is put in front by hand: "A"
    // becomes FF FE 41 00.
    return QByteArray("\xFF\xFE") + QByteArray(encoder.encode(text));
}

QString decodeLynxFile(const QByteArray &bytes, CodeSet singleByte)
{
    for (const ByteOrderMark &mark : kByteOrderMarks) {
        if (bytes.startsWith(mark.bytes)) {
            QStringDecoder decoder(mark.encoding, QStringDecoder::Flag::Stateless);
            // The mark is sliced off before decoding, so it does not turn up as a U+FEFF at the
            // start of the text.
            return decoder.decode(QByteArrayView(bytes).sliced(mark.bytes.size()));
        }
    }
    // UTF-8 without a mark: text with letters outside ASCII that is valid UTF-8 throughout is
    // taken as such. A single-byte file almost never is: its accented letters stand alone, where
    // UTF-8 needs a lead byte followed by continuation bytes.
    const bool plainAscii =
        std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; });
    if (!plainAscii) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(bytes);
        // A single invalid sequence anywhere sets hasError, and the whole file then goes to the
        // single-byte codec instead of keeping U+FFFD characters.
        if (!utf8.hasError())
            return text;
    }
    return decodeText(bytes, singleByte);
}
