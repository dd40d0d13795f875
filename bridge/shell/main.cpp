#include "bridgeoptions.h"
#include "buildinfo.h"
#include "kvhytekemulatordialog.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

namespace {

// The command line is read before the application object exists, so that --help and --version
// work on a machine without a display.
QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char **argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Answers FinishLynx's Hytek requests on a serial line from the meet "
                       "database and stores the results it sends."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Serial port to open at start-up, listed ahead of the ports the system "
                       "reports (for pseudo-terminals and network serial devices)."),
        QStringLiteral("NAME"));
    parser.addOption(portOption);

    // Unknown options are left for the second pass: Qt's own (-platform, -style) are only taken
    // out of the arguments by the application object.
    parser.parse(argumentList(argc, argv));
    if (parser.isSet(versionOption)) {
        std::printf("hytekbridge %u\n", hytek::kBuildNumber);
        return 0;
    }
    if (parser.isSet(helpOption)) {
        QString help = parser.helpText();
        help.replace(QStringLiteral("<executable_name>"), QStringLiteral("hytekbridge"));
        std::printf("%s", qPrintable(help));
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("hytekbridge"));
    QApplication::setApplicationVersion(QString::number(hytek::kBuildNumber));
    parser.process(app);

    BridgeOptions options;
    options.firstPort = parser.value(portOption);

    KVHytekEmulatorDialog dialog(options);
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.show();
    return app.exec();
}
