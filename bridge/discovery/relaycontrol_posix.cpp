#include "discovery/relaycontrol.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <csignal>
#include <sys/types.h>

namespace relaycontrol {

namespace {

// The process's name as the kernel keeps it (at most 15 characters of the program's file name);
// empty for a process that has ended or is a zombie.
QByteArray processName(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // "pid (name) state ...": the name may itself hold blanks and brackets.
    const QByteArray line = stat.readAll();
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open || close + 2 >= line.size() || line.at(close + 2) == 'Z')
        return {};
    return line.mid(open + 1, close - open - 1);
}

} // namespace

// Reads the process table directly instead of running a tool and waiting for it, so a discovery
// round never holds up the window.
bool isEchoferryRunning()
{
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (numeric && processName(pid).contains("echoferry"))
            return true;
    }
    return false;
}

std::optional<ProcessId> startEchoferry(const std::string &applicationDir)
{
    const QString dir = QString::fromStdString(applicationDir);
    const QString program = QDir(dir).filePath(QStringLiteral("echoferry"));
    qint64 pid = 0;
    if (!QProcess::startDetached(program, {QStringLiteral("run")}, dir, &pid))
        return std::nullopt;
    return pid;
}

void stopEchoferry(ProcessId id)
{
    // Only a process that is still the relay: its id may have been given to another meanwhile.
    if (id > 0 && processName(QString::number(id)).contains("echoferry"))
        ::kill(static_cast<pid_t>(id), SIGTERM);
}

} // namespace relaycontrol
