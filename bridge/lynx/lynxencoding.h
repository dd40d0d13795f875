#pragma once

#include "protocol/codeset.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// The two ways the timing software can be set to read and write its files: a single-byte code
// set (the Windows code page of the machine), or Unicode, which it writes as UTF-16 with a
// byte-order mark.
enum class LynxCodeSet
{
    SingleByte,
    Unicode
};

// "single", "unicode", in any case.
std::optional<LynxCodeSet> lynxCodeSetFromName(QStringView name);
QString lynxCodeSetName(LynxCodeSet set);

// Unicode: UTF-16LE after the byte-order mark FF FE. Single byte: encodeText in singleByte.
QByteArray encodeLynxFile(const QString &text, LynxCodeSet set, CodeSet singleByte);

// A byte-order mark decides whatever the timing software was set to (FF FE UTF-16LE, FE FF
// UTF-16BE, EF BB BF UTF-8), so a file written before a change of setting still reads; without
// one, bytes that are valid UTF-8 with letters outside ASCII are read as UTF-8, and any other
// bytes in singleByte. Never fails: a broken sequence reads as U+FFFD.
QString decodeLynxFile(const QByteArray &bytes, CodeSet singleByte);
