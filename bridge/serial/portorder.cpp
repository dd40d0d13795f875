/*
 * Sorts serial port names for display: two names starting with "COM" compare by the number after
 * the prefix, any other pair as plain text.
 */
#include "serial/portorder.h"

#include <algorithm>

namespace {

const QString comPrefix = QStringLiteral("COM");

// The digits right after "COM"; none gives 0.
quint64 comNumber(const QString &name)
{
    quint64 number = 0;
    for (qsizetype i = comPrefix.size(); i < name.size() && name.at(i).isDigit(); ++i) {
        // Once the number reaches 10^11, further digits are skipped so it cannot overflow.
        if (number < 100000000000ULL)
            number = number * 10 + static_cast<quint64>(name.at(i).digitValue());
    }
    return number;
}

} // namespace

bool portNameLessThan(const QString &a, const QString &b)
{
    if (a.startsWith(comPrefix) && b.startsWith(comPrefix))
        return comNumber(a) < comNumber(b);
    return a < b;
}

QStringList sortedPortNames(QStringList names)
{
    // A stable sort keeps names that compare equal, such as "COM1" and "COM01", in their given
    // order.
    std::stable_sort(names.begin(), names.end(), portNameLessThan);
    return names;
}
