#include "protocol/codepagecodec.h"

#include <windows.h>

namespace {

UINT codePage(CodeSet set)
{
    return set == CodeSet::Windows1250 ? 1250 : 1252;
}

} // namespace

bool CodePageCodec::isValid() const
{
    return IsValidCodePage(codePage(set)) != 0;
}

QByteArray CodePageCodec::encode(const QString &text) const
{
    if (text.isEmpty())
        return QByteArray();
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const int units = static_cast<int>(text.size());
    const char substitute[] = {kSubstitute, '\0'};
    // No best fit: a letter the code page lacks must not turn into a look-alike ("Ł" into "L"),
    // which would put a wrong name in front of the timing official.
    const int size = WideCharToMultiByte(codePage(set), WC_NO_BEST_FIT_CHARS, wide, units, nullptr,
                                         0, substitute, nullptr);
    QByteArray bytes(size, Qt::Uninitialized);
    WideCharToMultiByte(codePage(set), WC_NO_BEST_FIT_CHARS, wide, units, bytes.data(), size,
                        substitute, nullptr);
    return bytes;
}

QString CodePageCodec::decode(const QByteArray &bytes) const
{
    if (bytes.isEmpty())
        return QString();
    const int size = MultiByteToWideChar(codePage(set), 0, bytes.constData(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
    QString text(size, Qt::Uninitialized);
    MultiByteToWideChar(codePage(set), 0, bytes.constData(), static_cast<int>(bytes.size()),
                        reinterpret_cast<wchar_t *>(text.data()), size);
    return text;
}
