#pragma once

#include <QString>
#include <QStringList>

// The throwaway meet database's server (tests/support/pg-cluster.sh) as a test or a benchmark
// handles it when it plays a fault: stopped and started with pg_ctl, or frozen with signals.

// Runs pg_ctl on the cluster whose data folder this is, as the cluster's owner from the
// cluster's folder, and waits for it: "stop", "start" or "restart" (fast shutdown, the server's
// log of a start in restart.log beside the data). A non-empty `within` runs it through that
// command first ("ip netns exec NAME"), for a server in another network namespace.
bool pgCtl(const QString &dataDir, const QString &action, const QStringList &within = {});

// SIGSTOP or SIGCONT to the server and every process it started: a server that hangs, and one
// that goes on.
bool signalServer(const QString &dataDir, int signal);
