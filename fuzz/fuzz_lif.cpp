// A result file of the timing software on any bytes: decoded in each code set (or by its
// byte-order mark), read into the body the results intake reads, and the fields and code sets
// it is built from.
//
// Properties besides "no crash, no leak":
// - the body holds no control character but the CR between its lines, and no blank line;
// - a usable file has a header and a result line, and the intake reads the same heat from it;
// - fields quoted with csvField and joined with commas split back into the same fields;
// - bytes read in a single-byte code set and written again are the same bytes, one per
//   character;
// - text written as the timing software's Unicode file reads back unchanged.

#include "fuzzcheck.h"

#include "lynx/liffile.h"
#include "lynx/lynxencoding.h"
#include "protocol/csvfield.h"
#include "results/resultstable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

constexpr CodeSet kCodeSets[] = {CodeSet::Latin1, CodeSet::Windows1252, CodeSet::Windows1250};

void checkLif(const QByteArray &bytes, CodeSet set)
{
    const LifFile file = readLifFile(decodeLynxFile(bytes, set));
    for (const QChar c : file.body)
        FUZZ_CHECK(c.unicode() >= 0x20 ? c.unicode() != 0x7F : c.unicode() == 0x0D);
    const QStringList lines = file.body.split(QChar(0x0D));
    for (const QString &line : lines)
        FUZZ_CHECK(file.body.isEmpty() || !line.trimmed().isEmpty());

    if (!file.isUsable())
        return;
    FUZZ_CHECK(lines.size() >= 2);
    const ResultsTable table = readResultsTable(file.body, true);
    if (table.isUsable())
        FUZZ_CHECK(table.heat == file.heat);
}

void checkFields(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char('\n'));
    QStringList quoted;
    for (const QString &field : fields)
        quoted.append(csvField(field));
    FUZZ_CHECK(splitCsvLine(quoted.join(QLatin1Char(','))) == fields);
}

void checkCodeSet(const QByteArray &bytes, CodeSet set)
{
    const QString text = decodeText(bytes, set);
    FUZZ_CHECK(text.size() == bytes.size());
    FUZZ_CHECK(encodeText(text, set) == bytes);
    FUZZ_CHECK(decodeLynxFile(encodeLynxFile(text, LynxCodeSet::Unicode, set), set) == text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    dropQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (const CodeSet set : kCodeSets) {
        checkLif(bytes, set);
        checkCodeSet(bytes, set);
    }
    checkFields(decodeLynxFile(bytes, CodeSet::Windows1250));
    return 0;
}
