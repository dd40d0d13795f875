/*
 * Runs a program with its output forwarded. One still running at timeoutMs is killed and given up
 * to 5 s to end, and a crash counts as failure.
 */
#include "support/runscript.h"

#include <QProcess>

bool runScript(const QString &program, const QStringList &arguments, int timeoutMs,
               const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
