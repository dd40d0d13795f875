#pragma once

#include <QString>
#include <QStringList>

// Runs a helper program (tests/support/pg-cluster.sh, pg_ctl) to its end, its output going to
// the caller's own. True when it ended by itself with status 0 within timeoutMs; a program still
// running then is killed.
bool runScript(const QString &program, const QStringList &arguments, int timeoutMs,
               const QString &workingDirectory = {});
