/*
 * Turns the program's arguments into a CommandLine: an action, the BridgeOptions and an error or
 * help text. parseArguments registers the options held in Options, parses, and answers --version
 * and then --help before reading anything else. After that it reads the journal request, the line,
 * the database, the code sets, the status address, the results folders and the competition and
 * session ids. The first check that fails returns an Error at once, so this order decides which
 * message the user sees. parseCommandLine wraps it only to choose the error's exit status.
 */
#include "app/commandline.h"

#include "app/linechoice.h"
#include "database/databaseservers.h"
#include "line/hostandport.h"
#include "line/lineaddress.h"

#include <QCommandLineParser>

namespace {

// Each option with its value name and help text, built afresh for every parse; parseArguments adds
// each of them to the parser.
struct Options
{
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Serial port to open at start-up, listed ahead of the "
                                           "ports the system reports (for pseudo-terminals and "
                                           "network serial devices)."),
                            QStringLiteral("NAME")};
    QCommandLineOption listen{
        QStringLiteral("listen"),
        QStringLiteral("The line over TCP, the bridge listening: the timing computer (its network "
                       "port, or a COM-port redirector) connects to this address of this machine. "
                       "The address is required: 0.0.0.0:PORT listens on every IPv4 network, "
                       "[::]:PORT on every network."),
        QStringLiteral("ADDRESS:PORT")};
    QCommandLineOption connect{
        QStringLiteral("connect"),
        QStringLiteral("The line over TCP, the bridge connecting: to a serial device server in "
                       "TCP-server mode (often port 4001) or a timing computer that listens. "
                       "Connects again by itself whenever the connection is lost."),
        QStringLiteral("HOST:PORT")};
    QCommandLineOption allow{
        QStringLiteral("allow"),
        QStringLiteral("With --listen: accept connections only from these addresses, closing "
                       "any other at once. Without it any peer is accepted."),
        QStringLiteral("ADDRESS[,ADDRESS...]")};
    QCommandLineOption database{
        QStringLiteral("database"),
        QStringLiteral("Use this meet database server, as if it had been chosen in the server "
                       "list; discovery still lists the servers it finds but does not switch. "
                       "Several (a primary and its standbys, separated by commas): the one that "
                       "accepts writes is used, a standby answers start lists while none does. "
                       "The port defaults to the settings' port; an IPv6 address with a port is "
                       "written [ADDRESS]:PORT."),
        QStringLiteral("HOST[:PORT][,HOST[:PORT]...]")};
    QCommandLineOption competition{
        QStringLiteral("competition"),
        QStringLiteral("Select the competition with this id once the list is loaded."),
        QStringLiteral("ID")};
    QCommandLineOption session{
        QStringLiteral("session"),
        QStringLiteral("Select the session with this id once the list is loaded."),
        QStringLiteral("ID")};
    QCommandLineOption noDiscovery{
        QStringLiteral("no-discovery"),
        QStringLiteral("Do not look for database servers by broadcast.")};
    QCommandLineOption journal{
        QStringLiteral("results-journal"),
        QStringLiteral("File that keeps every results table that could not be stored in full "
                       "(default: results-journal.txt in the application's data folder)."),
        QStringLiteral("FILE")};
    QCommandLineOption codeSet{
        QStringLiteral("code-set"),
        QStringLiteral("Code set of the line's text, as the timing software is set: latin1 "
                       "(default), windows-1252 or windows-1250."),
        QStringLiteral("NAME")};
    QCommandLineOption lynxInput{
        QStringLiteral("lynx-input"),
        QStringLiteral("Write lynx.sch, lynx.evt and lynx.ppl for the current competition and "
                       "session into this folder, the timing software's input folder."),
        QStringLiteral("DIR")};
    QCommandLineOption lynxOutput{
        QStringLiteral("lynx-output"),
        QStringLiteral("Store the results files (.lif) the timing software writes into this "
                       "folder."),
        QStringLiteral("DIR")};
    QCommandLineOption lynxCodeSet{
        QStringLiteral("lynx-code-set"),
        QStringLiteral("Code set of those files: single (the Windows code page, default) or "
                       "unicode. Reading honours a byte-order mark whatever the setting."),
        QStringLiteral("single|unicode")};
    QCommandLineOption statusListen{
        QStringLiteral("status-listen"),
        QStringLiteral("Serve the status page, its JSON and Prometheus metrics over HTTP on this "
                       "address of this machine, for the meet's own network. The address is "
                       "required, as for --listen."),
        QStringLiteral("ADDRESS:PORT")};
    QCommandLineOption headless{
        QStringLiteral("headless"),
        QStringLiteral("No window and no tray: serve the line, answer from the database and run "
                       "discovery, logging to standard error. Ends on SIGINT or SIGTERM.")};
    QCommandLineOption resendJournal{
        QStringLiteral("resend-journal"),
        QStringLiteral("Store the waiting entries of the results journal FILE (default: the "
                       "journal the bridge uses) in the meet database, print one line per entry "
                       "and end: exit code 0 when all were stored, 1 when one was not, 2 for a "
                       "usage or file error. The competition is --competition's or the newest.")};
};

CommandLine error(const QString &message)
{
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.text = message;
    return line;
}

// Declared ahead of parseCommandLine, which calls it, and defined further down in the same unnamed
// namespace.
CommandLine parseArguments(const QStringList &arguments, bool unknownAllowed);

} // namespace

CommandLine parseCommandLine(const QStringList &arguments, bool unknownAllowed)
{
    CommandLine line = parseArguments(arguments, unknownAllowed);
    // Only the exact spelling "--resend-journal" in the raw arguments counts. Any error then gets
    // status 2, even one reported before that option was read, such as a bad --port.
    if (line.action == CommandLine::Action::Error &&
        arguments.contains(QStringLiteral("--resend-journal")))
        line.errorStatus = 2;
    return line;
}

namespace {

CommandLine parseArguments(const QStringList &arguments, bool unknownAllowed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Answers FinishLynx's Hytek requests on a serial line or over TCP from the "
                       "meet database and stores the results it sends."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const Options o;
    for (const QCommandLineOption *option :
         {&o.port, &o.listen, &o.connect, &o.allow, &o.database, &o.competition, &o.session,
          &o.noDiscovery, &o.journal, &o.codeSet, &o.lynxInput, &o.lynxOutput, &o.lynxCodeSet,
          &o.statusListen, &o.headless, &o.resendJournal})
        parser.addOption(*option);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The journal for --resend-journal."),
                                 QStringLiteral("[FILE]"));

    // A failed parse is let through only when unknown options are allowed and the parser named
    // some. The options it did recognise are then read as usual.
    if (!parser.parse(arguments) && !(unknownAllowed && !parser.unknownOptionNames().isEmpty()))
        return error(parser.errorText());
    CommandLine line;
    // Version is tested before help, so giving both prints the version.
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::Version;
        return line;
    }
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::Help;
        // The parser names the program after the running executable, or a placeholder before
        // the application object exists.
        line.text = parser.helpText();
        // Qt's help text begins with "Usage: " and then the program's name. "Usage: ./a.out
        // [options]" becomes "Usage: hytekbridge [options]". Without a space, indexOf returns -1,
        // nameStart is 0 and the text stays as it is.
        const qsizetype nameStart = line.text.indexOf(QLatin1Char(' ')) + 1;
        const qsizetype nameEnd = line.text.indexOf(QLatin1Char(' '), nameStart);
        if (nameStart > 0 && nameEnd > nameStart)
            line.text.replace(nameStart, nameEnd - nameStart, QStringLiteral("hytekbridge"));
        return line;
    }

    // Positional arguments are read only with --resend-journal; without it, any FILE given is
    // ignored.
    if (parser.isSet(o.resendJournal)) {
        const QStringList files = parser.positionalArguments();
        if (files.size() > 1) {
            return error(QStringLiteral("--resend-journal takes one journal, not %1")
                             .arg(files.join(QLatin1Char(' '))));
        }
        line.action = CommandLine::Action::ResendJournal;
        // A FILE given here wins over --results-journal, because the journal path is set again
        // below only when this path is empty.
        if (!files.isEmpty())
            line.options.resultsJournalPath = files.first();
    }

    BridgeOptions &options = line.options;
    // Returns no value for an option that is absent and the text for one that is present, so
    // chooseLine can tell an option left out from one given an empty value.
    const auto given = [&parser](const QCommandLineOption &option) -> std::optional<QString> {
        if (!parser.isSet(option))
            return std::nullopt;
        return parser.value(option);
    };
    QString why;
    // chooseLine receives the port, listen, connect and allow options in that order. It fills the
    // line settings in options and writes its reason into why when it refuses.
    if (!chooseLine({given(o.port), given(o.listen), given(o.connect), given(o.allow)},
                    QStringLiteral("--"), options, &why))
        return error(why);
    options.discovery = !parser.isSet(o.noDiscovery);
    // With "--resend-journal a.txt --results-journal b.txt" the journal is a.txt; without a.txt it
    // is b.txt. With neither it is empty, since an unset option's value is empty.
    if (line.action != CommandLine::Action::ResendJournal || options.resultsJournalPath.isEmpty())
        options.resultsJournalPath = parser.value(o.journal);
    options.headless = parser.isSet(o.headless);
    // With a comma the list is only checked by parseDatabaseServers. It is then kept whole and
    // trimmed in databaseHost, and port 0 marks that the ports come from the list or the settings.
    if (parser.isSet(o.database) && parser.value(o.database).contains(QLatin1Char(','))) {
        // A primary and its standbys: kept as written, each server's port filled in from the
        // settings where none is written.
        if (!parseDatabaseServers(parser.value(o.database), 1, &why))
            return error(QStringLiteral("--database: ") + why);
        options.databaseHost = parser.value(o.database).trimmed();
        options.databasePort = 0;
    } else if (parser.isSet(o.database)) {
        const std::optional<HostAndPort> server =
            parseHostAndPort(parser.value(o.database), PortRule::Optional, &why);
        if (!server)
            return error(QStringLiteral("--database: ") + why);
        options.databaseHost = server->host;
        options.databasePort = server->port;
    }
    if (parser.isSet(o.codeSet)) {
        // Two separate refusals: a name that is not known, then a known code set that this build
        // cannot use.
        options.codeSet = codeSetFromName(parser.value(o.codeSet));
        if (!options.codeSet)
            return error(QStringLiteral("--code-set wants latin1, windows-1252 or windows-1250, "
                                        "not '%1'")
                             .arg(parser.value(o.codeSet)));
        if (!isCodeSetAvailable(*options.codeSet))
            return error(QStringLiteral("--code-set %1 is not available in this build")
                             .arg(parser.value(o.codeSet)));
    }
    if (parser.isSet(o.statusListen)) {
        options.statusListen = parseListenAddress(parser.value(o.statusListen), &why);
        if (!options.statusListen)
            return error(QStringLiteral("--status-listen: ") + why);
    }
    // An unset folder option gives an empty path.
    options.lynxInput = parser.value(o.lynxInput);
    options.lynxOutput = parser.value(o.lynxOutput);
    if (parser.isSet(o.lynxCodeSet)) {
        options.lynxCodeSet = lynxCodeSetFromName(parser.value(o.lynxCodeSet));
        if (!options.lynxCodeSet)
            return error(QStringLiteral("--lynx-code-set wants single or unicode, not '%1'")
                             .arg(parser.value(o.lynxCodeSet)));
    }
    // The competition and session ids are checked alike. names() gives the option's long name for
    // the message, so "--session=-3" fails with "--session wants a number of 0 or more, not '-3'".
    // Text such as "abc" fails the toInt check, and 0 is accepted.
    for (const auto &[option, id] : {std::pair{&o.competition, &options.competitionId},
                                     std::pair{&o.session, &options.sessionId}}) {
        if (!parser.isSet(*option))
            continue;
        bool ok = false;
        *id = parser.value(*option).toInt(&ok);
        if (!ok || *id < 0)
            return error(QStringLiteral("--%1 wants a number of 0 or more, not '%2'")
                             .arg(option->names().constFirst(), parser.value(*option)));
    }
    return line;
}

} // namespace
