#pragma once

#include <QString>
#include <QStringList>

// Serial port order for the port list: two names that both begin with "COM" by the number that
// follows (COM2 before COM10), any other pair as text. A name that does not begin with "COM" sorts
// as text before or after every "COM" name alike, so this is a consistent order.
bool portNameLessThan(const QString &a, const QString &b);

QStringList sortedPortNames(QStringList names);
