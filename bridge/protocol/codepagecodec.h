#pragma once

#include "protocol/codeset.h"

#include <QByteArray>
#include <QString>

// The converter for one Windows code page, from the platform: Qt's (ICU on Debian) where it has
// one, the system's own on Windows, where Qt is built without ICU and knows none of them. Either
// way a character the code page lacks encodes as the substitute byte 0x1A, and a byte the code
// page leaves undefined decodes as the control character of the same number.
class CodePageCodec
{
public:
    static constexpr char kSubstitute = 0x1A;

    explicit CodePageCodec(CodeSet set) : set(set) {}

    bool isValid() const;
    QByteArray encode(const QString &text) const;
    QString decode(const QByteArray &bytes) const;

private:
    CodeSet set;
};
