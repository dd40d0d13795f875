/*
 * Writes and reads the fields of the timing files. csvField quotes a field only when it must.
 * splitCsvLine walks a line once, reading a quoted start character by character and then taking
 * plain text up to the next comma.
 */
#include "protocol/csvfield.h"

namespace {

constexpr QChar kQuote(u'"');
constexpr QChar kComma(u',');

} // namespace

QString csvField(const QString &text)
{
    // Plain text such as Smith comes back unchanged, with no quotes added.
    if (!text.contains(kComma) && !text.contains(kQuote))
        return text;
    QString quoted = text;
    quoted.replace(kQuote, QStringLiteral("\"\""));
    return kQuote + quoted + kQuote;
}

QStringList splitCsvLine(QStringView line)
{
    QStringList fields;
    QString field;
    qsizetype i = 0;
    while (true) {
        if (i < line.size() && line.at(i) == kQuote) {
            // A quoted field: up to the quote that is not doubled, or the end of the line.
            for (++i; i < line.size(); ++i) {
                if (line.at(i) != kQuote) {
                    field.append(line.at(i));
                } else if (i + 1 < line.size() && line.at(i + 1) == kQuote) {
                    field.append(kQuote);
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        }
        const qsizetype comma = line.indexOf(kComma, i);
        const qsizetype end = comma < 0 ? line.size() : comma;
        // After a quoted start, the rest up to the comma is appended as written: "a"b,c gives ab
        // and c.
        field.append(line.mid(i, end - i));
        fields.append(field);
        field.clear();
        // A trailing comma still yields a last, empty field: a, gives a and an empty field.
        if (comma < 0)
            return fields;
        i = comma + 1;
    }
}
