#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// The single-byte code sets the timing software reads and writes: the serial line's Latin-1, and
// the Windows code pages of the machines it runs on. One byte per character either way, so a
// character the code set lacks becomes "?" rather than a wrong letter.
enum class CodeSet
{
    Latin1,
    Windows1252, // Western Windows; Latin-1's printable characters plus €, Œ, Š, ... in 0x80-0x9F
    Windows1250 // Central European Windows
};

// "latin1", "windows-1252", "windows-1250", in any case.
std::optional<CodeSet> codeSetFromName(QStringView name);
QString codeSetName(CodeSet set);

// Latin-1 always. The Windows code pages come from the platform's converter (codepagecodec.h);
// a build without one lacks them, and then text goes through as ASCII with "?" for
// everything else (see encodeText), which the caller may prefer to refuse.
bool isCodeSetAvailable(CodeSet set);

// One byte per character (a surrogate pair is one character), "?" for a character the code set
// lacks. Latin-1 gives exactly what the serial line sends (hytek::toWireText).
QByteArray encodeText(const QString &text, CodeSet set);

// One character per byte. A byte that a code set leaves undefined reads as the control character
// of the same number, as Windows itself reads it.
QString decodeText(const QByteArray &bytes, CodeSet set);
