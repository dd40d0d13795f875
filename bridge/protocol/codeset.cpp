#include "protocol/codeset.h"

#include "protocol/codepagecodec.h"
#include "protocol/hytekpacket.h"
#include "protocol/protocollog.h"

#include <array>
#include <atomic>

namespace {

constexpr char kSubstitute = CodePageCodec::kSubstitute;

struct CodeSetNames
{
    CodeSet set;
    QLatin1String name;
};

constexpr std::array<CodeSetNames, 3> kNames{{
    {CodeSet::Latin1, QLatin1String("latin1")},
    {CodeSet::Windows1252, QLatin1String("windows-1252")},
    {CodeSet::Windows1250, QLatin1String("windows-1250")},
}};

// Without a converter for the code set, only ASCII is certain to be read back as written.
void warnUnavailable(CodeSet set)
{
    static std::array<std::atomic<bool>, kNames.size()> warned{};
    if (!warned[static_cast<std::size_t>(set)].exchange(true)) {
        qCWarning(lcProtocol).noquote()
            << "this build has no converter for" << codeSetName(set)
            << "; only ASCII passes, every other character becomes \"?\"";
    }
}

// Calls visit(codePoint) for each character, a surrogate pair being one, a lone surrogate too.
template <typename Visit> void forEachCodePoint(const QString &text, Visit visit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            visit(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            visit(char32_t(c.unicode()));
        }
    }
}

QByteArray asciiOnly(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    forEachCodePoint(text, [&out](char32_t c) { out.append(c < 0x80 ? char(c) : '?'); });
    return out;
}

// A single-byte converter gives one byte per character, so the n-th byte belongs to the n-th
// character: a substitute byte is a lacking character unless that character was U+001A itself.
std::optional<QByteArray> withQuestionMarks(const QString &text, QByteArray bytes)
{
    qsizetype at = 0;
    bool aligned = true;
    forEachCodePoint(text, [&](char32_t c) {
        if (at >= bytes.size()) {
            aligned = false;
            return;
        }
        if (bytes.at(at) == kSubstitute && c != 0x1A)
            bytes[at] = '?';
        ++at;
    });
    if (!aligned || at != bytes.size())
        return std::nullopt;
    return bytes;
}

QByteArray encodeEachCharacter(const QString &text, CodeSet set)
{
    QByteArray out;
    out.reserve(text.size());
    const CodePageCodec codec(set);
    forEachCodePoint(text, [&](char32_t c) {
        const char32_t one[] = {c};
        const QByteArray byte = codec.encode(QString::fromUcs4(one, 1));
        const bool lacking = byte.size() != 1 || (byte.front() == kSubstitute && c != 0x1A);
        out.append(lacking ? '?' : byte.front());
    });
    return out;
}

} // namespace

std::optional<CodeSet> codeSetFromName(QStringView name)
{
    for (const CodeSetNames &entry : kNames) {
        if (name.compare(entry.name, Qt::CaseInsensitive) == 0)
            return entry.set;
    }
    return std::nullopt;
}

QString codeSetName(CodeSet set)
{
    for (const CodeSetNames &entry : kNames) {
        if (entry.set == set)
            return entry.name;
    }
    return QString();
}

bool isCodeSetAvailable(CodeSet set)
{
    return set == CodeSet::Latin1 || CodePageCodec(set).isValid();
}

QByteArray encodeText(const QString &text, CodeSet set)
{
    // The serial line's own conversion, so that files and packets never differ.
    if (set == CodeSet::Latin1)
        return hytek::toWireText(text);

    const CodePageCodec codec(set);
    if (!codec.isValid()) {
        warnUnavailable(set);
        return asciiOnly(text);
    }
    // A converter that ever gave other than one byte per character is asked character by
    // character, so that no byte can end up beside the wrong character.
    if (std::optional<QByteArray> bytes = withQuestionMarks(text, codec.encode(text)))
        return *bytes;
    return encodeEachCharacter(text, set);
}

QString decodeText(const QByteArray &bytes, CodeSet set)
{
    if (set == CodeSet::Latin1)
        return QString::fromLatin1(bytes);

    const CodePageCodec codec(set);
    if (!codec.isValid()) {
        warnUnavailable(set);
        QString text;
        text.reserve(bytes.size());
        for (const char b : bytes)
            text.append(static_cast<unsigned char>(b) < 0x80 ? QLatin1Char(b)
                                                             : QChar(QChar::ReplacementCharacter));
        return text;
    }
    return codec.decode(bytes);
}
