/*
 * Starts, stops, signals, kills and promotes throwaway PostgreSQL clusters for the tests, and runs
 * administrator SQL on them. Each step runs an outside program (the cluster script, pg_ctl, psql,
 * kill, pkill) through runScript or QProcess, prefixed with runuser as the postgres user when the
 * test runs as root. OwnMeetServer::start points HYTEK_TEST_PG_ENV at its cluster's connection
 * file, so later MeetDbEnv::load calls in this process, postgresBinDir's included, read that
 * cluster. OwnStandby only borrows the variable while it reads its own file.
 */
#include "support/meetserver.h"

#include "support/runscript.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

#include <unistd.h>

namespace {

constexpr int kScriptTimeoutMs = 120000;
// A cluster's start creates it and loads the demo meet: slow on a busy machine.
constexpr int kClusterTimeoutMs = 180000;

} // namespace

// The folder recorded in the connection file wins, then HYTEK_PG_BINDIR, then a fixed default.
// MeetDbEnv::load rereads the file on each call, so the answer follows whatever HYTEK_TEST_PG_ENV
// names at that moment.
QString postgresBinDir()
{
    const QString recorded = MeetDbEnv::load().binDir;
    if (!recorded.isEmpty())
        return recorded;
    const QString configured = qEnvironmentVariable("HYTEK_PG_BINDIR");
    return configured.isEmpty() ? QStringLiteral("/usr/lib/postgresql/15/bin") : configured;
}

namespace {

// The data folder's parent, where the pg_ctl commands run and restart.log is written.
QString clusterFolder(const QString &dataDir)
{
    return QDir(dataDir).absoluteFilePath(QStringLiteral(".."));
}

// -w makes pg_ctl wait up to 60 seconds (-t) for its action to finish. `within` goes first so that
// a caller can wrap the whole command in another program.
QStringList pgCtlCommand(const QString &dataDir, const QStringList &arguments,
                         const QStringList &within = {})
{
    QStringList command = within;
    if (::getuid() == 0)
        command << QStringLiteral("runuser") << QStringLiteral("-u") << QStringLiteral("postgres")
                << QStringLiteral("--");
    command << QDir(postgresBinDir()).filePath(QStringLiteral("pg_ctl")) << QStringLiteral("-D")
            << dataDir << QStringLiteral("-w") << QStringLiteral("-t") << QStringLiteral("60");
    return command + arguments;
}

} // namespace

// Fast mode ends open sessions instead of waiting for them. Only actions that start a server take
// -l, so stop gets no log file.
bool pgCtl(const QString &dataDir, const QString &action, const QStringList &within)
{
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("fast"), action};
    if (action != QLatin1String("stop"))
        arguments << QStringLiteral("-l")
                  << QDir(clusterFolder(dataDir)).filePath(QStringLiteral("restart.log"));
    const QStringList command = pgCtlCommand(dataDir, arguments, within);
    return runScript(command.first(), command.mid(1), kScriptTimeoutMs, clusterFolder(dataDir));
}

// Returns as soon as pg_ctl is running, not when it ends; the caller owns the process and decides
// how to wait for it.
bool startPgCtl(const QString &dataDir, const QStringList &arguments, QProcess &process)
{
    const QStringList command = pgCtlCommand(dataDir, arguments);
    process.setWorkingDirectory(clusterFolder(dataDir));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(command.first(), command.mid(1));
    return process.waitForStarted(5000);
}

// Any signal other than SIGSTOP sends CONT. The pkill result is not checked, since a postmaster
// with no backends makes it fail; only the postmaster's own signal decides the result.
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

// The variable is set only after the script succeeded. From then on this process, and every child
// it starts later, reads this cluster.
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

// The flag makes a second stop, such as one from a destructor after an explicit stop, do nothing.
void OwnMeetServer::stop()
{
    if (!started)
        return;
    started = false;
    runScript(QStringLiteral(HYTEK_PG_CLUSTER_SCRIPT), {QStringLiteral("stop"), folder.path()},
              kClusterTimeoutMs);
}

// The pid is checked to be a number before it is put into the bash command line.
bool killServer(const QString &dataDir)
{
    QFile pidFile(QDir(dataDir).filePath(QStringLiteral("postmaster.pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    const QString postmaster = QString::fromLatin1(pidFile.readLine().trimmed());
    bool isNumber = false;
    postmaster.toInt(&isNumber);
    if (!isNumber)
        return false;
    // The children are listed before the postmaster goes, since they are no longer its children
    // once it has.
    return runScript(
        QStringLiteral("bash"),
        {QStringLiteral("-c"), QStringLiteral("kill -KILL %1 $(pgrep -P %1)").arg(postmaster)},
        kScriptTimeoutMs);
}

// -X skips any psqlrc, -A and -t print bare values, and ON_ERROR_STOP makes a failing statement
// exit non-zero. It logs in over the cluster's socket folder. The result is trimmed output, or
// nullopt on failure or timeout, after psql is killed and reaped.
std::optional<QString> adminSql(const MeetDbEnv &env, const QString &sql)
{
    QStringList command;
    if (::getuid() == 0)
        command << QStringLiteral("runuser") << QStringLiteral("-u") << QStringLiteral("postgres")
                << QStringLiteral("--");
    command << QDir(env.binDir).filePath(QStringLiteral("psql")) << QStringLiteral("-X")
            << QStringLiteral("-q") << QStringLiteral("-A") << QStringLiteral("-t")
            << QStringLiteral("-v") << QStringLiteral("ON_ERROR_STOP=1") << QStringLiteral("-h")
            << env.socketDir << QStringLiteral("-p") << QString::number(env.port)
            << QStringLiteral("-d") << env.database << QStringLiteral("-c") << sql;
    QProcess psql;
    // The cluster's owner may enter its own folder, not necessarily the caller's.
    psql.setWorkingDirectory(env.socketDir);
    psql.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    psql.start(command.first(), command.mid(1));
    if (!psql.waitForFinished(kScriptTimeoutMs) || psql.exitStatus() != QProcess::NormalExit ||
        psql.exitCode() != 0) {
        psql.kill();
        psql.waitForFinished();
        return std::nullopt;
    }
    return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
}

// The standby is built from the primary's record folder. It counts as started only when its
// connection file reads complete.
bool OwnStandby::start(const OwnMeetServer &primary)
{
    if (!folder.isValid() ||
        !runScript(QStringLiteral(HYTEK_PG_CLUSTER_SCRIPT),
                   {QStringLiteral("standby"), primary.recordFolder(), folder.path()},
                   kClusterTimeoutMs))
        return false;
    started = true;
    // Read as MeetDbEnv reads any cluster's file, the primary's staying the process's own.
    const QByteArray primaryFile = qgetenv("HYTEK_TEST_PG_ENV");
    qputenv("HYTEK_TEST_PG_ENV", folder.filePath(QStringLiteral("connection.env")).toLocal8Bit());
    login = MeetDbEnv::load();
    qputenv("HYTEK_TEST_PG_ENV", primaryFile);
    return login.isAvailable();
}

void OwnStandby::stop()
{
    if (!started)
        return;
    started = false;
    runScript(QStringLiteral(HYTEK_PG_CLUSTER_SCRIPT), {QStringLiteral("stop"), folder.path()},
              kClusterTimeoutMs);
}

// This goes through pgCtlCommand rather than pgCtl, so promote gets neither -m nor -l.
bool OwnStandby::promote()
{
    // pg_ctl waits (-w) until the server has left recovery.
    const QStringList command = pgCtlCommand(login.dataDir, {QStringLiteral("promote")});
    return runScript(command.first(), command.mid(1), kScriptTimeoutMs,
                     clusterFolder(login.dataDir));
}
