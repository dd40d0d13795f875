#pragma once

// The real hytekbridge program on a pseudo-terminal, started inside a network namespace of its
// own (unshare -n) so that nothing it sends can leave this machine.

#include "ptypair.h"

#include <QProcess>
#include <QTemporaryDir>

class BridgeProcess
{
public:
    static bool canUnshareNetwork()
    {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
        return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }

    // Whether to start the bridge in a namespace of its own; a test that already runs in one
    // (tests/support/in-netns.sh) shares it with the bridge instead.
    enum Namespace
    {
        OwnNamespace,
        SharedNamespace
    };

    // Starts the bridge with --port on the pty and the given extra arguments, and waits until it
    // answers on the line. The bridge reads no settings file of the user's.
    bool start(PtyPair &pty, const QStringList &arguments, Namespace where = OwnNamespace,
               const QProcessEnvironment &extraEnvironment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HYTEKBRIDGE_CONFIG"),
                   settingsDir.filePath(QStringLiteral("none.ini")));
        const QStringList keys = extraEnvironment.keys();
        for (const QString &key : keys)
            env.insert(key, extraEnvironment.value(key));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList bridgeArguments =
            QStringList{QStringLiteral("--port"), pty.slaveName()} + arguments;
        if (where == OwnNamespace)
            process.start(QStringLiteral("unshare"),
                          QStringList{QStringLiteral("-n"), QStringLiteral(HYTEKBRIDGE_PATH)} +
                              bridgeArguments);
        else
            process.start(QStringLiteral(HYTEKBRIDGE_PATH), bridgeArguments);
        if (!process.waitForStarted(5000))
            return false;
        // Ask until the bridge has opened its end of the line; unanswered asks are simply lost.
        for (int attempt = 0; attempt < 150; ++attempt) {
            if (!pty.write(QByteArray("\x01WHM\x02\x04")))
                return false;
            if (!pty.readPackets(1, 200).isEmpty())
                return true;
        }
        return false;
    }

    ~BridgeProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
        }
    }

    QProcess process;

private:
    QTemporaryDir settingsDir;
};
