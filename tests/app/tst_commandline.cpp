// The bridge's command line from tables of argument lists, good and bad.

#include "app/commandline.h"
#include "app/settingsfile.h"

#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <QTest>

// Registering CommandLine::Action lets it be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(CommandLine::Action)

namespace {

// An argument list written as one line, split at blanks.
QStringList args(const char *line)
{
    // Qt::SkipEmptyParts drops empty pieces, so doubled blanks never make an empty argument. A
    // value containing a blank cannot be written this way, which is why options() builds its paths
    // by hand.
    return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// Every test passes a list whose first element is the program name, as argv would hold it.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void actions_data();
    void actions();
    void database_data();
    void database();
    void line_data();
    void line();
    void options();
    void settingsFile();
    void statusSettings();
    void databaseOverrides();
    void resendJournalFile_data();
    void resendJournalFile();
};

// The message column is a piece of text the error must contain, and it is checked only for Error
// rows. unknownAllowed is passed as the second argument of parseCommandLine.
void TestCommandLine::actions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("unknownAllowed");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("message"); // a part of the error text

    using A = CommandLine::Action;
    QTest::newRow("no arguments") << QStringList() << false << A::Run << QString();
    QTest::newRow("help") << args("--help") << false << A::Help << QString();
    QTest::newRow("version") << args("--version") << false << A::Version << QString();
    // --version wins even though "x" is no valid competition number, so the version action does
    // not wait for the values to pass their checks.
    QTest::newRow("version wins over a bad value")
        << args("--version --competition x") << false << A::Version << QString();
    QTest::newRow("unknown option") << args("--frobnicate") << false << A::Error << "frobnicate";
    // With unknown options allowed, the list holding -platform and its value still parses to Run.
    QTest::newRow("Qt's own option before the application takes it out")
        << args("-platform offscreen --headless") << true << A::Run << QString();
    QTest::newRow("value missing") << args("--port") << false << A::Error << "port";
    QTest::newRow("competition not a number")
        << args("--competition two") << false << A::Error << "--competition";
    // "-1" is taken as the value of --session and refused as negative, not read as another option.
    // The error names --session.
    QTest::newRow("negative session") << args("--session -1") << false << A::Error << "--session";
    QTest::newRow("database without host")
        << args("--database :5432") << false << A::Error << "no host";
    QTest::newRow("code set unknown")
        << args("--code-set utf-8") << false << A::Error << "--code-set";
    // "WINDOWS-1250" in capitals is accepted while "utf-8" is refused, so code set names are
    // matched regardless of case.
    QTest::newRow("code set in capitals")
        << args("--code-set WINDOWS-1250") << false << A::Run << QString();
    QTest::newRow("files' code set unknown")
        << args("--lynx-code-set utf16") << false << A::Error << "--lynx-code-set";

    // --listen needs an IP address and a port. A lone number is reported as a missing address, not
    // read as a port.
    QTest::newRow("listen on a bare port")
        << args("--listen 4001") << false << A::Error << "--listen: '4001' names no address";
    QTest::newRow("listen on a port after a colon")
        << args("--listen :4001") << false << A::Error << "names no address";
    QTest::newRow("listen without port")
        << args("--listen 10.0.0.5") << false << A::Error << "--listen: '10.0.0.5' has no port";
    // --listen refuses a host name, while --connect accepts one (see line_data). Ports outside 1
    // to 65535 are refused by both.
    QTest::newRow("listen on a host name")
        << args("--listen timing.local:4001") << false << A::Error << "not an IP address";
    QTest::newRow("listen on port 0")
        << args("--listen 0.0.0.0:0") << false << A::Error << "from 1 to 65535";
    QTest::newRow("connect without port")
        << args("--connect nport.local") << false << A::Error << "--connect: 'nport.local' has no";
    QTest::newRow("connect to port 65536")
        << args("--connect 10.0.0.20:65536") << false << A::Error << "from 1 to 65535";
    // --allow is only accepted together with --listen, even when --connect is given.
    QTest::newRow("allow without listen")
        << args("--allow 10.0.0.7") << false << A::Error << "--allow works only with --listen";
    QTest::newRow("allow with connect") << args("--connect 10.0.0.20:4001 --allow 10.0.0.7")
                                        << false << A::Error << "--allow works only with --listen";
    // The --allow list is split at commas and each entry must be an IP address. A trailing comma
    // leaves an empty entry, and that is an error.
    QTest::newRow("allow a host name") << args("--listen 0.0.0.0:4001 --allow 10.0.0.7,timing")
                                       << false << A::Error << "'timing' is not an IP address";
    QTest::newRow("allow an empty entry")
        << args("--listen 0.0.0.0:4001 --allow 10.0.0.7,") << false << A::Error << "empty entry";
    // --port, --listen and --connect are mutually exclusive, and the same message covers every
    // pair.
    QTest::newRow("listen and connect")
        << args("--listen 0.0.0.0:4001 --connect 10.0.0.20:4001") << false << A::Error
        << "give only one of --port, --listen and --connect";
    QTest::newRow("port and listen") << args("--port /dev/ttyUSB0 --listen 0.0.0.0:4001") << false
                                     << A::Error << "give only one of";
    // --resend-journal takes at most one path and may be combined with other options. A second
    // path is an error.
    QTest::newRow("resend the journal")
        << args("--resend-journal") << false << A::ResendJournal << QString();
    QTest::newRow("resend a journal file") << args("--resend-journal /tmp/j.txt --competition 2")
                                           << false << A::ResendJournal << QString();
    QTest::newRow("resend two journals")
        << args("--resend-journal a.txt b.txt") << false << A::Error << "one journal";
    // --status-listen follows the same address rules as --listen. IPv6 addresses take brackets
    // before the port, and --headless can be given alongside it.
    QTest::newRow("status page on an address")
        << args("--headless --status-listen 10.0.0.5:8080") << false << A::Run << QString();
    QTest::newRow("status page on every network")
        << args("--status-listen [::]:8080") << false << A::Run << QString();
    QTest::newRow("status page on a bare port") << args("--status-listen 8080") << false << A::Error
                                                << "--status-listen: '8080' names no "
                                                   "address";
    QTest::newRow("status page on a host name")
        << args("--status-listen meet-server:8080") << false << A::Error
        << "--status-listen: 'meet-server' is not an IP address";
    QTest::newRow("status page without port")
        << args("--status-listen 10.0.0.5") << false << A::Error << "--status-listen";
    QTest::newRow("status page on port 65536")
        << args("--status-listen 10.0.0.5:65536") << false << A::Error << "--status-listen";
}

void TestCommandLine::actions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, unknownAllowed);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, message);

    // The program name goes first, because the parser expects the list as argv holds it.
    const CommandLine line =
        parseCommandLine(QStringList{QStringLiteral("hytekbridge")} + arguments, unknownAllowed);
    QCOMPARE(line.action, action);
    // On failure, QVERIFY2 prints the whole error text.
    if (action == CommandLine::Action::Error)
        QVERIFY2(line.text.contains(message), qPrintable(line.text));
    // A usage error of the resend is told apart from an entry that was not stored.
    if (action == CommandLine::Action::Error)
        QCOMPARE(line.errorStatus, arguments.contains(QLatin1String("--resend-journal")) ? 2 : 1);
    // The help text must name the program and mention --database.
    if (action == CommandLine::Action::Help)
        QVERIFY(line.text.contains(QLatin1String("hytekbridge")) &&
                line.text.contains(QLatin1String("--database")));
}

// An empty host means the value must be refused, and a port of 0 in an accepted row means no port
// was given. In these rows a value with several colons and no brackets is taken whole as the host.
// An IPv6 address with a port needs brackets. A port must be plain digits from 1 to 65535, so
// "+5432", an empty port, "pg", 0 and 65536 are all refused.
void TestCommandLine::database_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");

    QTest::newRow("host") << "db.meet.local"
                          << "db.meet.local" << 0;
    QTest::newRow("host and port") << "10.0.0.5:5433"
                                   << "10.0.0.5" << 5433;
    QTest::newRow("highest port") << "10.0.0.5:65535"
                                  << "10.0.0.5" << 65535;
    QTest::newRow("IPv6 in brackets with port") << "[::1]:5432"
                                                << "::1" << 5432;
    QTest::newRow("IPv6 in brackets") << "[fe80::1]"
                                      << "fe80::1" << 0;
    QTest::newRow("bare IPv6") << "::1"
                               << "::1" << 0;
    QTest::newRow("bare IPv6, long form") << "2001:db8::5"
                                          << "2001:db8::5" << 0;
    QTest::newRow("port 0") << "10.0.0.5:0"
                            << "" << 0;
    QTest::newRow("port above 65535") << "10.0.0.5:65536"
                                      << "" << 0;
    QTest::newRow("port not a number") << "10.0.0.5:pg"
                                       << "" << 0;
    QTest::newRow("empty port") << "10.0.0.5:"
                                << "" << 0;
    QTest::newRow("signed port") << "10.0.0.5:+5432"
                                 << "" << 0;
    // An opening bracket needs a closing one, and after the closing bracket only a colon and a
    // port may follow.
    QTest::newRow("bracket not closed") << "[::1:5432"
                                        << "" << 0;
    QTest::newRow("junk after the bracket") << "[::1]5432"
                                            << "" << 0;
    QTest::newRow("empty") << ""
                           << "" << 0;
}

// The error text must start with the option's name, so the user sees which value was refused.
void TestCommandLine::database()
{
    QFETCH(QString, value);
    QFETCH(QString, host);
    QFETCH(int, port);

    const CommandLine line =
        parseCommandLine({QStringLiteral("hytekbridge"), QStringLiteral("--database"), value});
    if (host.isEmpty()) {
        QCOMPARE(line.action, CommandLine::Action::Error);
        QVERIFY2(line.text.startsWith(QLatin1String("--database")), qPrintable(line.text));
        return;
    }
    QCOMPARE(line.action, CommandLine::Action::Run);
    QCOMPARE(line.options.databaseHost, host);
    QCOMPARE(line.options.databasePort, port);
}

// The role is kept as an int column and compared through int casts, because
// NetworkLineOptions::Role is not registered as a metatype here. The address is compared as
// hostAndPortText writes it, which puts brackets around IPv6.
void TestCommandLine::line_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("role"); // NetworkLineOptions::Role
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("allowed");

    const int none = int(NetworkLineOptions::Role::None);
    const int listen = int(NetworkLineOptions::Role::Listen);
    const int connect = int(NetworkLineOptions::Role::Connect);
    // A serial port sets no network role. Its address is then not compared, and no peers are
    // allowed.
    QTest::newRow("serial port") << args("--port /dev/ttyUSB0") << none << "" << QStringList();
    QTest::newRow("listen on one address")
        << args("--listen 10.0.0.5:4001") << listen << "10.0.0.5:4001" << QStringList();
    QTest::newRow("listen on every IPv4 network")
        << args("--listen 0.0.0.0:4001") << listen << "0.0.0.0:4001" << QStringList();
    QTest::newRow("listen on every network")
        << args("--listen [::]:4001") << listen << "[::]:4001" << QStringList();
    QTest::newRow("connect by name")
        << args("--connect nport.local:4001") << connect << "nport.local:4001" << QStringList();
    QTest::newRow("connect to IPv6")
        << args("--connect [fd00::20]:4001") << connect << "[fd00::20]:4001" << QStringList();
    QTest::newRow("allow two") << args("--listen 0.0.0.0:4001 --allow 10.0.0.7,fd00::7") << listen
                               << "0.0.0.0:4001"
                               << QStringList{QStringLiteral("10.0.0.7"),
                                              QStringLiteral("fd00::7")};
    // Brackets around an --allow entry are accepted and do not appear in the stored address.
    QTest::newRow("allow IPv6 in brackets")
        << args("--listen [::]:4001 --allow [fd00::7]") << listen << "[::]:4001"
        << QStringList{QStringLiteral("fd00::7")};
}

void TestCommandLine::line()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, role);
    QFETCH(QString, address);
    QFETCH(QStringList, allowed);

    const CommandLine line =
        parseCommandLine(QStringList{QStringLiteral("hytekbridge")} + arguments);
    QVERIFY2(line.action == CommandLine::Action::Run, qPrintable(line.text));
    const NetworkLineOptions &network = line.options.network;
    QCOMPARE(int(network.role), role);
    // A network address only exists for the Listen and Connect roles, so it is compared only then.
    if (network.role != NetworkLineOptions::Role::None)
        QCOMPARE(hostAndPortText(network.address), address);
    QStringList allowedText;
    // The peers are compared in the order given, through QHostAddress::toString, which writes IPv6
    // without brackets.
    for (const QHostAddress &peer : network.allowedPeers)
        allowedText << peer.toString();
    QCOMPARE(allowedText, allowed);
}

// The first list is built by hand and checks that each option lands in its field. --no-discovery
// clears discovery, and options that were not given stay unset.
void TestCommandLine::options()
{
    const CommandLine line = parseCommandLine(
        {QStringLiteral("hytekbridge"), QStringLiteral("--port"), QStringLiteral("/dev/pts/7"),
         QStringLiteral("--competition"), QStringLiteral("2"), QStringLiteral("--session"),
         QStringLiteral("5"), QStringLiteral("--no-discovery"), QStringLiteral("--headless"),
         QStringLiteral("--results-journal"), QStringLiteral("/var/lib/hytek/journal.txt")});
    QCOMPARE(line.action, CommandLine::Action::Run);
    const BridgeOptions &o = line.options;
    QCOMPARE(o.firstPort, QStringLiteral("/dev/pts/7"));
    QCOMPARE(o.competitionId, 2);
    QCOMPARE(o.sessionId, 5);
    QVERIFY(!o.discovery);
    QVERIFY(o.headless);
    QCOMPARE(o.resultsJournalPath, QStringLiteral("/var/lib/hytek/journal.txt"));
    QVERIFY(o.databaseHost.isEmpty());
    // The code sets are std::optional, and they stay empty unless an option or the settings file
    // gives one.
    QVERIFY(!o.codeSet && !o.lynxCodeSet && o.lynxInput.isEmpty());

    // The paths contain blanks, so this list cannot be written with args(). "unicode" and the
    // lower-case "windows-1252" map to their enum values.
    const BridgeOptions files =
        parseCommandLine({QStringLiteral("hytekbridge"), QStringLiteral("--lynx-input"),
                          QStringLiteral("/srv/lynx in"), QStringLiteral("--lynx-output"),
                          QStringLiteral("/srv/lynx out"), QStringLiteral("--lynx-code-set"),
                          QStringLiteral("unicode"), QStringLiteral("--code-set"),
                          QStringLiteral("windows-1252")})
            .options;
    QCOMPARE(files.lynxInput, QStringLiteral("/srv/lynx in"));
    QCOMPARE(files.lynxOutput, QStringLiteral("/srv/lynx out"));
    QCOMPARE(files.lynxCodeSet, std::optional<LynxCodeSet>(LynxCodeSet::Unicode));
    QCOMPARE(files.codeSet, std::optional<CodeSet>(CodeSet::Windows1252));

    // Nothing given: the bridge as it always was.
    const BridgeOptions defaults = parseCommandLine({QStringLiteral("hytekbridge")}).options;
    // With no arguments, discovery and the listing of system ports are on, headless mode is off,
    // there is no network role and the competition is 0.
    QVERIFY(defaults.discovery && defaults.listSystemPorts && !defaults.headless);
    QCOMPARE(defaults.network.role, NetworkLineOptions::Role::None);
    QCOMPARE(defaults.competitionId, 0);
}

// The settings file fills in what the command line left out, and says what it could not read.
void TestCommandLine::settingsFile()
{
    // The file is written in an inner scope so that the first QSettings is destroyed, and its
    // values written to disk, before the second one reads the file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hytekbridge.ini"));
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("line/code_set"), QStringLiteral("windows-1250"));
        file.setValue(QStringLiteral("files/input"), QStringLiteral("/srv/in"));
        file.setValue(QStringLiteral("files/output"), QStringLiteral("/srv/out"));
        file.setValue(QStringLiteral("files/code_set"), QStringLiteral("utf-32"));
    }
    QSettings file(path, QSettings::IniFormat);

    BridgeOptions fromFile;
    // applySettingsFile returns one text for each value it could not read. Here only
    // files/code_set fails, the field stays unset and the other three keys are applied.
    const QStringList problems = applySettingsFile(file, fromFile);
    QCOMPARE(fromFile.codeSet, std::optional<CodeSet>(CodeSet::Windows1250));
    QCOMPARE(fromFile.lynxInput, QStringLiteral("/srv/in"));
    QCOMPARE(fromFile.lynxOutput, QStringLiteral("/srv/out"));
    QVERIFY(!fromFile.lynxCodeSet);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains(QLatin1String("utf-32")), qPrintable(problems.first()));

    // The command line wins.
    BridgeOptions given =
        parseCommandLine({QStringLiteral("hytekbridge"), QStringLiteral("--code-set"),
                          QStringLiteral("latin1"), QStringLiteral("--lynx-input"),
                          QStringLiteral("/mnt/in")})
            .options;
    // The return value is not checked here. The test only checks which of the two sources each
    // field ends up from.
    applySettingsFile(file, given);
    QCOMPARE(given.codeSet, std::optional<CodeSet>(CodeSet::Latin1));
    QCOMPARE(given.lynxInput, QStringLiteral("/mnt/in"));
    // The output path was not on the command line, so the file's value fills it.
    QCOMPARE(given.lynxOutput, QStringLiteral("/srv/out"));
}

// Runs the status page settings through the same file mechanism as settingsFile().
void TestCommandLine::statusSettings()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hytekbridge.ini"));
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("status/listen"), QStringLiteral("10.0.0.5:8080"));
        // The blanks around the token are trimmed when it is read.
        file.setValue(QStringLiteral("status/token"), QStringLiteral(" t0ken "));
    }
    QSettings file(path, QSettings::IniFormat);
    BridgeOptions fromFile;
    QVERIFY(applySettingsFile(file, fromFile).isEmpty());
    // The address text from the file is split into host and port, with no problems reported.
    QCOMPARE(fromFile.statusListen, std::optional<HostAndPort>({QStringLiteral("10.0.0.5"), 8080}));
    QCOMPARE(fromFile.statusToken, QStringLiteral("t0ken"));

    // The command line's address wins; the token comes only from the file.
    BridgeOptions given =
        parseCommandLine({QStringLiteral("hytekbridge"), QStringLiteral("--status-listen"),
                          QStringLiteral("127.0.0.1:9090")})
            .options;
    QVERIFY(applySettingsFile(file, given).isEmpty());
    QCOMPARE(given.statusListen, std::optional<HostAndPort>({QStringLiteral("127.0.0.1"), 9090}));
    QCOMPARE(given.statusToken, QStringLiteral("t0ken"));

    // An address that cannot be used is told and left out: no page.
    file.setValue(QStringLiteral("status/listen"), QStringLiteral("8080"));
    // The setValue just above changes the same QSettings object, so this read sees "8080" without
    // the file being reopened. A fresh BridgeOptions keeps the earlier address out of the result.
    BridgeOptions bad;
    const QStringList problems = applySettingsFile(file, bad);
    QCOMPARE(problems.size(), 1);
    // The problem text names the section in brackets, the key and the refused value.
    QVERIFY2(problems.first().startsWith(QLatin1String("[status] listen: '8080'")),
             qPrintable(problems.first()));
    QVERIFY(!bad.statusListen);
}

// Checks which source wins for each database setting: built-in default, file or environment.
void TestCommandLine::databaseOverrides()
{
    QTemporaryDir dir;
    // Checking that the directory exists keeps a failed temporary directory from showing up later
    // as a misleading comparison failure.
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hytekbridge.ini"));
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("database/host"), QStringLiteral("meet-server"));
        file.setValue(QStringLiteral("database/user"), QStringLiteral("finish"));
        file.setValue(QStringLiteral("database/port"), 5433);
        file.setValue(QStringLiteral("database/connect_timeout"), 7);
        // The request timeout is read as a number of seconds and stored in milliseconds: "1.5"
        // gives 1500.
        file.setValue(QStringLiteral("database/request_timeout"), QStringLiteral("1.5"));
        file.setValue(QStringLiteral("database/retry_interval"), QStringLiteral("soon"));
    }
    QSettings file(path, QSettings::IniFormat);
    // The environment is built empty and filled by hand and passed as an argument, so the
    // process's real environment cannot change the result.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HYTEK_DB_USER"), QStringLiteral("photo"));
    environment.insert(QStringLiteral("HYTEK_DB_PASSWORD"), QStringLiteral("s3cret"));
    environment.insert(QStringLiteral("HYTEK_DB_RETRY_INTERVAL"), QStringLiteral("5"));

    DatabaseSettings settings;
    applyDatabaseSettings(file, environment, settings);
    // The file over the built-in defaults, the environment over the file.
    QCOMPARE(settings.hostName, QStringLiteral("meet-server"));
    // The file's user is replaced by the environment's user.
    QCOMPARE(settings.userName, QStringLiteral("photo"));
    QCOMPARE(settings.password, QStringLiteral("s3cret"));
    // Neither the file nor the environment sets the database name, so the built-in default
    // remains.
    QCOMPARE(settings.databaseName, QStringLiteral("kavelin"));
    QCOMPARE(settings.port, 5433);
    QCOMPARE(settings.connectTimeoutSeconds, 7);
    // The connect timeout stays in seconds, while the request timeout is converted to
    // milliseconds.
    QCOMPARE(settings.requestTimeoutMs, 1500);
    // A value that is not a number of seconds keeps the default; the environment then decides.
    QCOMPARE(settings.retryIntervalMs, 5000);
}

// An empty journal column means no path was chosen. A path given to --resend-journal wins over
// --results-journal in either order. Without one, the resend uses the path from --results-journal.
void TestCommandLine::resendJournalFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("journal"); // empty: the default

    QTest::newRow("the default journal") << args("--resend-journal") << QString();
    QTest::newRow("the bridge's journal")
        << args("--results-journal /var/lib/j.txt --resend-journal") << "/var/lib/j.txt";
    QTest::newRow("a file of its own")
        << args("--resend-journal /tmp/old.txt --results-journal /var/lib/j.txt") << "/tmp/old.txt";
}

// The resend reads its file from resultsJournalPath, so that field must hold the file to be
// resent.
void TestCommandLine::resendJournalFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, journal);
    const CommandLine line =
        parseCommandLine(QStringList{QStringLiteral("hytekbridge")} + arguments);
    QCOMPARE(line.action, CommandLine::Action::ResendJournal);
    QCOMPARE(line.options.resultsJournalPath, journal);
}

// QTEST_GUILESS_MAIN builds a main() without a GUI, and the .moc include supplies this class's
// meta-object code.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
