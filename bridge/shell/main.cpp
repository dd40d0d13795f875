/*
 * Starts the bridge. The command line is read in a first pass before any application object
 * exists, so --version and --help print and return without a display. The values are gathered into
 * BridgeOptions, and a bad --database or id value ends the program with status 1. With --headless
 * a QCoreApplication runs a HeadlessBridge; otherwise a QApplication shows the frameless window.
 * Both paths then run the same steps in the same order: names set, the parser's second pass,
 * termination signals hooked, and database settings applied before the bridge or window is built.
 */
#include "bridgeoptions.h"
#include "buildinfo.h"
#include "databasesettings.h"
#include "headlessbridge.h"
#include "kvhytekemulatordialog.h"
#include "quitonsignal.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QSettings>

#include <memory>

#include <cstdio>

namespace {

// The settings file: HYTEKBRIDGE_CONFIG names it, otherwise the user's own
// (~/.config/Kavelin/hytekbridge.ini, or %APPDATA%\Kavelin\hytekbridge.ini on Windows).
std::unique_ptr<QSettings> openSettings()
{
    // An unset or empty variable falls back to the per-user file; a set path is used as given,
    // read as INI.
    const QString path = qEnvironmentVariable("HYTEKBRIDGE_CONFIG");
    if (!path.isEmpty())
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Kavelin"), QStringLiteral("hytekbridge"));
}

// The command line is read before the application object exists, so that --help and --version
// work on a machine without a display.
QStringList argumentList(int argc, char **argv)
{
    // Each argument is decoded with the local 8-bit encoding, as the system passed it.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kavelin"));
    QCoreApplication::setApplicationName(QStringLiteral("hytekbridge"));
    QCoreApplication::setApplicationVersion(QString::number(hytek::kBuildNumber));
}

void applyDatabaseSettings()
{
    // The settings object lives only for this call: the overrides are read from it and from the
    // whole process environment.
    std::unique_ptr<QSettings> settings = openSettings();
    DatabaseSettings::instance()->applyOverrides(*settings,
                                                 QProcessEnvironment::systemEnvironment());
}

int runHeadless(int argc, char **argv, QCommandLineParser &parser, const BridgeOptions &options)
{
    // The headless path needs no display, so a core application is enough.
    QCoreApplication app(argc, argv);
    setApplicationNames();
    // This is the second pass: options the first pass left unknown are reported here, and an error
    // ends the program inside process.
    parser.process(app);
    quitOnTerminationSignals();
    applyDatabaseSettings();

    // The bridge lives on this stack frame until exec returns, so it is torn down before the
    // application object.
    HeadlessBridge bridge(options);
    bridge.start();
    return app.exec();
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
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("Use this meet database server from the start, as if it had been chosen "
                       "in the server list; the port defaults to the settings' port."),
        QStringLiteral("HOST[:PORT]"));
    parser.addOption(databaseOption);
    const QCommandLineOption competitionOption(
        QStringLiteral("competition"),
        QStringLiteral("Select the competition with this id once the list is loaded."),
        QStringLiteral("ID"));
    parser.addOption(competitionOption);
    const QCommandLineOption sessionOption(
        QStringLiteral("session"),
        QStringLiteral("Select the session with this id once the list is loaded."),
        QStringLiteral("ID"));
    parser.addOption(sessionOption);
    const QCommandLineOption noDiscoveryOption(
        QStringLiteral("no-discovery"),
        QStringLiteral("Do not look for database servers by broadcast (for a fixed --database)."));
    parser.addOption(noDiscoveryOption);
    const QCommandLineOption journalOption(
        QStringLiteral("results-journal"),
        QStringLiteral("File that keeps every results table that could not be stored in full "
                       "(default: results-journal.txt in the application's data folder)."),
        QStringLiteral("FILE"));
    parser.addOption(journalOption);
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        QStringLiteral("No window and no tray: serve the line, answer from the database and run "
                       "discovery, logging to standard error. Ends on SIGINT or SIGTERM."));
    parser.addOption(headlessOption);

    // Unknown options are left for the second pass: Qt's own (-platform, -style) are only taken
    // out of the arguments by the application object.
    parser.parse(argumentList(argc, argv));
    if (parser.isSet(versionOption)) {
        // No application object exists yet, so the number is printed directly, and the program
        // ends with status 0.
        std::printf("hytekbridge %u\n", hytek::kBuildNumber);
        return 0;
    }
    if (parser.isSet(helpOption)) {
        QString help = parser.helpText();
        // Without an application object the help text carries a placeholder for the program's
        // name, which is swapped for the fixed name.
        help.replace(QStringLiteral("<executable_name>"), QStringLiteral("hytekbridge"));
        std::printf("%s", qPrintable(help));
        return 0;
    }

    BridgeOptions options;
    options.firstPort = parser.value(portOption);
    options.discovery = !parser.isSet(noDiscoveryOption);
    options.resultsJournalPath = parser.value(journalOption);
    if (parser.isSet(databaseOption)) {
        const QString value = parser.value(databaseOption);
        // The split is at the last colon. "db.local:3307" gives host "db.local" and port 3307, and
        // "db.local" alone gives port 0. ":3307" leaves an empty host, "db:x" fails toInt, and
        // "db:70000" is out of range; all three are rejected below.
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        bool portOk = true;
        options.databaseHost = colon < 0 ? value : value.left(colon);
        options.databasePort = colon < 0 ? 0 : value.mid(colon + 1).toInt(&portOk);
        if (options.databaseHost.isEmpty() || !portOk || options.databasePort < 0 ||
            options.databasePort > 65535) {
            std::fprintf(stderr, "hytekbridge: --database wants HOST or HOST:PORT, not %s\n",
                         qPrintable(value));
            return 1;
        }
    }
    // This leaves id as it was when the option is absent. A value that is no number, or is below
    // zero, prints an error and returns false. For example, --session 4 sets 4, and --session four
    // fails.
    const auto idOption = [&](const QCommandLineOption &option, int &id) {
        bool ok = true;
        if (parser.isSet(option))
            id = parser.value(option).toInt(&ok);
        if (!ok || id < 0)
            std::fprintf(stderr, "hytekbridge: --%s wants a positive number\n",
                         qPrintable(option.names().constFirst()));
        return ok && id >= 0;
    };
    // The || stops at the first failing option, so at most one error is printed.
    if (!idOption(competitionOption, options.competitionId) ||
        !idOption(sessionOption, options.sessionId))
        return 1;

    // This is decided before any QApplication is built, so headless mode never touches a display.
    if (parser.isSet(headlessOption))
        return runHeadless(argc, argv, parser, options);

    QApplication app(argc, argv);
    setApplicationNames();
    // Now for the errors: unknown options are reported once Qt has taken out its own. The
    // values were read above, because Qt also takes "-session" (its session management's
    // option, which it accepts with two dashes too) out of the arguments.
    parser.process(app);
    quitOnTerminationSignals();
    applyDatabaseSettings();

    KVHytekEmulatorDialog dialog(options);
    // The window flags are set before show, so the window first appears without a frame.
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.show();
    return app.exec();
}
