#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The timing software's comma-separated files: a field that holds a comma or a double quote is
// written in double quotes, a quote inside it doubled ("Jones, Jr." and "The ""Flash""").

// The text unchanged, or quoted when it holds a comma or a double quote.
QString csvField(const QString &text);

// The fields of one line (without its line end), empty ones kept, so "" is one empty field. A
// field that begins with a double quote is quoted: its doubled quotes become one, commas inside
// it are part of it, anything between its closing quote and the next comma is kept as written,
// and a quote that never closes takes the rest of the line. A quote further inside a field is an
// ordinary character.
QStringList splitCsvLine(QStringView line);
