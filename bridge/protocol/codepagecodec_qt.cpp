/*
 * Backs CodePageCodec with Qt's converters, naming one per code set and building a fresh stateless
 * encoder or decoder for every call.
 */
#include "protocol/codepagecodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

const char *converterName(CodeSet set)
{
    // Every set other than Windows1250 maps to "windows-1252".
    return set == CodeSet::Windows1250 ? "windows-1250" : "windows-1252";
}

} // namespace

bool CodePageCodec::isValid() const
{
    return QStringEncoder(converterName(set)).isValid();
}

QByteArray CodePageCodec::encode(const QString &text) const
{
    QStringEncoder encoder(converterName(set), QStringEncoder::Flag::Stateless);
    return encoder.encode(text);
}

QString CodePageCodec::decode(const QByteArray &bytes) const
{
    QStringDecoder decoder(converterName(set), QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}
