#pragma once

#include "support/meetdbenv.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// The throwaway meet database's server (tests/support/pg-cluster.sh) as a test or a benchmark
// handles it when it plays a fault: stopped and started with pg_ctl, or frozen with signals.

class QProcess;

// The folder of the PostgreSQL programs that the test clusters run from: the one the cluster in
// use recorded (HYTEK_TEST_PG_BINDIR in its connection file), else the one pg-cluster.sh is told
// (HYTEK_PG_BINDIR), else that script's own default.
QString postgresBinDir();

// pg_ctl on the cluster whose data folder this is, with the arguments after "-D DIR -w -t 60":
// as the cluster's owner when run as root (the server refuses root), from the cluster's folder,
// which that owner may enter. A non-empty `within` runs it through that command first
// ("ip netns exec NAME"), for a server in another network namespace.
// pgCtl runs it to its end: "stop", "start" or "restart" (fast shutdown, the server's log of a
// start in restart.log beside the data). startPgCtl only starts it, for a test that goes on
// while the server stops or starts; true once it runs, its standard output discarded.
bool pgCtl(const QString &dataDir, const QString &action, const QStringList &within = {});
bool startPgCtl(const QString &dataDir, const QStringList &arguments, QProcess &process);

// SIGSTOP or SIGCONT to the server and every process it started: a server that hangs, and one
// that goes on.
bool signalServer(const QString &dataDir, int signal);

// SIGKILL to the server and every process it started at once: the machine it runs on fails.
bool killServer(const QString &dataDir);

// SQL as the cluster's superuser over its own socket: the rows unaligned, one a line; none when
// psql failed.
std::optional<QString> adminSql(const MeetDbEnv &env, const QString &sql);

// A meet database server of the test's own (pg-cluster.sh in a temporary folder, the demo meet
// loaded): for a test that stops, freezes or restarts it, or that runs in a network namespace of
// its own. Stopped when it goes (pg-cluster.sh wakes a server a test left frozen).
class OwnMeetServer
{
public:
    OwnMeetServer() = default;
    ~OwnMeetServer() { stop(); }
    OwnMeetServer(const OwnMeetServer &) = delete;
    OwnMeetServer &operator=(const OwnMeetServer &) = delete;

    // Starts the server and points MeetDbEnv::load() at it. False when no server can start here
    // (PostgreSQL missing, no root): the test is skipped.
    bool start();
    void stop();

    // The server's login; its `why` tells when it cannot be read.
    const MeetDbEnv &env() const { return login; }
    // A file of the test's own in the server's temporary folder.
    QString filePath(const QString &name) const { return folder.filePath(name); }
    // The folder pg-cluster.sh records the server in.
    QString recordFolder() const { return folder.path(); }

private:
    QTemporaryDir folder;
    MeetDbEnv login;
    bool started = false;
};

// A streaming standby of such a server (pg-cluster.sh standby: pg_basebackup -R), on a port of
// its own, for a test or a benchmark of a failover. Stopped when it goes.
class OwnStandby
{
public:
    OwnStandby() = default;
    ~OwnStandby() { stop(); }
    OwnStandby(const OwnStandby &) = delete;
    OwnStandby &operator=(const OwnStandby &) = delete;

    bool start(const OwnMeetServer &primary);
    void stop();
    // pg_ctl promote: the standby becomes a primary; true once it accepts writes.
    bool promote();

    const MeetDbEnv &env() const { return login; }

private:
    QTemporaryDir folder;
    MeetDbEnv login;
    bool started = false;
};
