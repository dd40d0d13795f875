#include "lynx/lynxencoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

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
    return QByteArray("\xFF\xFE") + QByteArray(encoder.encode(text));
}

QString decodeLynxFile(const QByteArray &bytes, CodeSet singleByte)
{
    for (const ByteOrderMark &mark : kByteOrderMarks) {
        if (bytes.startsWith(mark.bytes)) {
            QStringDecoder decoder(mark.encoding, QStringDecoder::Flag::Stateless);
            return decoder.decode(QByteArrayView(bytes).sliced(mark.bytes.size()));
        }
    }
    return decodeText(bytes, singleByte);
}
