#pragma once

#include "lastround.h"
#include "support/meetdbenv.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>

// The options every benchmark that runs the real bridge takes: the program, the throwaway
// server's connection file, and the last round's figures with a file to record this run's.
struct BenchOptions
{
    QCommandLineOption bridge{QStringLiteral("bridge"), QStringLiteral("The hytekbridge program."),
                              QStringLiteral("PATH")};
    QCommandLineOption env{QStringLiteral("env"),
                           QStringLiteral("connection.env written by tests/support/pg-cluster.sh."),
                           QStringLiteral("FILE")};
    QCommandLineOption lastRound{QStringLiteral("last-round"),
                                 QStringLiteral("The last round's figures."),
                                 QStringLiteral("FILE")};
    QCommandLineOption record{QStringLiteral("record"),
                              QStringLiteral("Append this run's figures here."),
                              QStringLiteral("FILE")};

    QList<QCommandLineOption> all() const { return {bridge, env, lastRound, record}; }

    LastRound lastRoundOf(const QCommandLineParser &parser) const
    {
        return LastRound(parser.value(lastRound), parser.value(record));
    }

    // The server the connection file names; not available (with the reason) without one.
    MeetDbEnv serverOf(const QCommandLineParser &parser) const
    {
        qputenv("HYTEK_TEST_PG_ENV", parser.value(env).toLocal8Bit());
        return MeetDbEnv::load();
    }
};
