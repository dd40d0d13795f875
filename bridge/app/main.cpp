#include "app/commandline.h"
#include "app/headlessbridge.h"
#include "app/journalcommand.h"
#include "app/parentconsole.h"
#include "app/quitonsignal.h"
#include "app/settingsfile.h"
#include "core/bridge.h"
#include "journal/datafolder.h"
#include "protocol/buildinfo.h"
#include "shell/kvhytekemulatordialog.h"
#include "statuspage/openfilelimit.h"
#include "statuspage/statuspage.h"
#include "statuspage/statuspagelog.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTextStream>

#include <memory>

#include <cstdio>

namespace {

QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// After the application object has taken out Qt's own options: anything left that nobody knows
// is an error. The values were read before, because Qt also takes "-session" (its session
// management's option, which it accepts with two dashes too) out of the arguments. The settings
// file, read here once, completes the options where the command line left them.
bool setUpApplication(BridgeOptions &options)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kavelin"));
    QCoreApplication::setApplicationName(QStringLiteral("hytekbridge"));
    QCoreApplication::setApplicationVersion(QString::number(hytek::kBuildNumber));
    const CommandLine rest = parseCommandLine(QCoreApplication::arguments());
    if (rest.action == CommandLine::Action::Error) {
        std::fprintf(stderr, "hytekbridge: %s\n", qPrintable(rest.text));
        return false;
    }
    quitOnTerminationSignals();
    // Before anything opens the journal or the ledger at their new place.
    moveDataFromRoamingFolder();
    const std::unique_ptr<QSettings> settings = openSettingsFile();
    QString why;
    QStringList problems;
    if (!readSettingsFile(*settings, QProcessEnvironment::systemEnvironment(), options, &why,
                          &problems)) {
        std::fprintf(stderr, "hytekbridge: %s: %s\n", qPrintable(settings->fileName()),
                     qPrintable(why));
        return false;
    }
    for (const QString &problem : problems)
        std::fprintf(stderr, "hytekbridge: %s: %s\n", qPrintable(settings->fileName()),
                     qPrintable(problem));
    return true;
}

// The status page over the bridge, when --status-listen or the settings file asks for it.
std::unique_ptr<QObject> startStatusPage(const BridgeOptions &options, Bridge &bridge)
{
    if (options.statusListen) {
        auto page =
            std::make_unique<StatusPage>(bridge.core(), bridge.status(), options.statusToken);
        page->setHostNames(options.statusHosts);
        page->listen(*options.statusListen);
        return page;
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    attachParentConsole();
    const CommandLine commandLine = parseCommandLine(argumentList(argc, argv), true);
    switch (commandLine.action) {
    case CommandLine::Action::Version:
        std::printf("hytekbridge %u\n", hytek::kBuildNumber);
        return 0;
    case CommandLine::Action::Help:
        std::printf("%s", qPrintable(commandLine.text));
        return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "hytekbridge: %s\n", qPrintable(commandLine.text));
        return commandLine.errorStatus;
    case CommandLine::Action::ResendJournal: {
        QCoreApplication app(argc, argv);
        BridgeOptions options = commandLine.options;
        if (!setUpApplication(options))
            return 2;
        QTextStream out(stdout);
        QTextStream err(stderr);
        return resendJournalCommand(options, out, err);
    }
    case CommandLine::Action::Run:
        break;
    }
    BridgeOptions options = commandLine.options;
    // Before anything opens a file or a socket: the margin the journal and the line keep.
    const QString openFiles = raiseOpenFileLimit();
    if (!openFiles.isEmpty())
        qCInfo(lcStatusPage).noquote() << openFiles;

    if (options.headless) {
        QCoreApplication app(argc, argv);
        if (!setUpApplication(options))
            return 1;
        const StoppedOnLeaving stopped;
        Bridge bridge(options);
        HeadlessBridge view(bridge);
        const std::unique_ptr<QObject> page = startStatusPage(options, bridge);
        bridge.start();
        return app.exec();
    }

    QApplication app(argc, argv);
    if (!setUpApplication(options))
        return 1;
    const StoppedOnLeaving stopped;
    Bridge bridge(options);
    KVHytekEmulatorDialog dialog(bridge);
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    onSerialPortsChanged(&dialog, [&dialog] { dialog.refreshPorts(); });
    dialog.show();
    const std::unique_ptr<QObject> page = startStatusPage(options, bridge);
    bridge.start();
    return app.exec();
}
