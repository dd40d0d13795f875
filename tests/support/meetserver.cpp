#include "support/meetserver.h"

#include "support/runscript.h"

#include <QDir>
#include <QFile>

#include <csignal>

namespace {

constexpr int kScriptTimeoutMs = 120000;
// A cluster's start creates it and loads the demo meet: slow on a busy machine.
constexpr int kClusterTimeoutMs = 180000;

} // namespace

bool pgCtl(const QString &dataDir, const QString &action, const QStringList &within)
{
    // The server runs as the postgres user, which may not enter the caller's folder.
    const QString root = QDir(dataDir).absoluteFilePath(QStringLiteral(".."));
    QStringList command = within + QStringList{QStringLiteral("runuser"),
                                               QStringLiteral("-u"),
                                               QStringLiteral("postgres"),
                                               QStringLiteral("--"),
                                               QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl"),
                                               QStringLiteral("-D"),
                                               dataDir,
                                               QStringLiteral("-w"),
                                               QStringLiteral("-m"),
                                               QStringLiteral("fast"),
                                               action};
    if (action != QLatin1String("stop"))
        command << QStringLiteral("-l") << QDir(root).filePath(QStringLiteral("restart.log"));
    return runScript(command.first(), command.mid(1), kScriptTimeoutMs, root);
}

bool signalServer(const QString &dataDir, int signal)
{
    QFile pidFile(QDir(dataDir).filePath(QStringLiteral("postmaster.pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    const QString postmaster = QString::fromLatin1(pidFile.readLine().trimmed());
    const QString name = signal == SIGSTOP ? QStringLiteral("-STOP") : QStringLiteral("-CONT");
    // The backends first, so that none is started or reaped half-way.
    runScript(QStringLiteral("pkill"), {name, QStringLiteral("-P"), postmaster}, kScriptTimeoutMs);
    return runScript(QStringLiteral("kill"), {name, postmaster}, kScriptTimeoutMs);
}

bool OwnMeetServer::start()
{
    if (!folder.isValid() ||
        !runScript(QStringLiteral(HYTEK_PG_CLUSTER_SCRIPT),
                   {QStringLiteral("start"), folder.path()}, kClusterTimeoutMs))
        return false;
    started = true;
    qputenv("HYTEK_TEST_PG_ENV", folder.filePath(QStringLiteral("connection.env")).toLocal8Bit());
    login = MeetDbEnv::load();
    return true;
}

void OwnMeetServer::stop()
{
    if (!started)
        return;
    started = false;
    runScript(QStringLiteral(HYTEK_PG_CLUSTER_SCRIPT), {QStringLiteral("stop"), folder.path()},
              kClusterTimeoutMs);
}
