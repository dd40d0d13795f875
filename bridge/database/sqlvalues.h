#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// Values between the bridge and the meet database, which exchange them as text: a bound
// parameter's text, and a result's text read as the type of its column. Pure functions, so that
// a table shows every case without a server.

// The text that a parameter is bound with; none for a null (or invalid) value, which the server
// takes as SQL NULL. A bool is sent as "t" or "f", bytes as they are, anything else as its text
// in UTF-8.
std::optional<QByteArray> parameterText(const QVariant &value);

// A column's value from its text and its type's oid: bool, integers, floating point, date and
// timestamps as such; every other type (text, numeric, ...) as text. SQL NULL is the caller's
// to tell apart, as an invalid QVariant.
QVariant resultValue(const QByteArray &text, unsigned typeOid);
