// The bridge's command line from tables of argument lists, good and bad.

#include "core/commandline.h"

#include <QTest>

// Runs parseCommandLine on argument lists taken from tables and compares the result's action,
// text, error status and options with each row. Every list is handed over after a program name, as
// an argv-style list would start. The action rows cover help, version, errors and the journal
// resend. The database rows check how one --database value splits into host and port, and the
// resend rows check which journal file the resend uses. The macro lets CommandLine::Action be a
// QTest data column.
Q_DECLARE_METATYPE(CommandLine::Action)

namespace {

// An argument list written as one line, split at blanks.
QStringList args(const char *line)
{
    // Empty parts are skipped, so args("--port  x") gives {"--port", "x"} and args("") gives an
    // empty list; no single argument written this way can contain a blank.
    return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void actions_data();
    void actions();
    void database_data();
    void database();
    void options();
    void resendJournalFile_data();
    void resendJournalFile();
};

void TestCommandLine::actions_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Passed to parseCommandLine as its second argument; only the row with Qt's -platform option
    // sets it.
    QTest::addColumn<bool>("unknownAllowed");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("message"); // a part of the error text

    using A = CommandLine::Action;
    QTest::newRow("no arguments") << QStringList() << false << A::Run << QString();
    QTest::newRow("help") << args("--help") << false << A::Help << QString();
    QTest::newRow("version") << args("--version") << false << A::Version << QString();
    // The row requires --version to win even though "x" is no number, which on its own is an
    // error, as the "two" row below shows.
    QTest::newRow("version wins over a bad value")
        << args("--version --competition x") << false << A::Version << QString();
    QTest::newRow("unknown option") << args("--frobnicate") << false << A::Error << "frobnicate";
    // With unknown options allowed, "-platform offscreen" passes and the result is Run, not the
    // Error of the "unknown option" row.
    QTest::newRow("Qt's own option before the application takes it out")
        << args("-platform offscreen --headless") << true << A::Run << QString();
    QTest::newRow("value missing") << args("--port") << false << A::Error << "port";
    QTest::newRow("competition not a number")
        << args("--competition two") << false << A::Error << "--competition";
    // "-1" must be read as the value of --session and refused, not taken for an option.
    QTest::newRow("negative session") << args("--session -1") << false << A::Error << "--session";
    // A port with nothing before the colon is refused with text saying that no host was given.
    QTest::newRow("database without host")
        << args("--database :5432") << false << A::Error << "no host";
    QTest::newRow("resend the journal")
        << args("--resend-journal") << false << A::ResendJournal << QString();
    QTest::newRow("resend a journal file") << args("--resend-journal /tmp/j.txt --competition 2")
                                           << false << A::ResendJournal << QString();
    // A second file after the journal is an error; because --resend-journal is among the
    // arguments, actions() expects status 2 for it.
    QTest::newRow("resend two journals")
        << args("--resend-journal a.txt b.txt") << false << A::Error << "one journal";
}

void TestCommandLine::actions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, unknownAllowed);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, message);

    // The program name also lets the Help check below find it in the usage text.
    const CommandLine line =
        parseCommandLine(QStringList{QStringLiteral("hytekbridge")} + arguments, unknownAllowed);
    QCOMPARE(line.action, action);
    // Worked: "--port" alone must give status 1, while "--resend-journal a.txt b.txt" must give
    // status 2.
    if (action == CommandLine::Action::Error)
        QVERIFY2(line.text.contains(message), qPrintable(line.text));
    // A usage error of the resend is told apart from an entry that was not stored.
    if (action == CommandLine::Action::Error)
        QCOMPARE(line.errorStatus, arguments.contains(QLatin1String("--resend-journal")) ? 2 : 1);
    // The help text must carry both the program name and the --database option.
    if (action == CommandLine::Action::Help)
        QVERIFY(line.text.contains(QLatin1String("hytekbridge")) &&
                line.text.contains(QLatin1String("--database")));
}

void TestCommandLine::database_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("host"); // empty: refused
    // Port 0 in an accepted row means that the value named no port.
    QTest::addColumn<int>("port");

    QTest::newRow("host") << "db.meet.local"
                          << "db.meet.local" << 0;
    QTest::newRow("host and port") << "10.0.0.5:5433"
                                   << "10.0.0.5" << 5433;
    QTest::newRow("highest port") << "10.0.0.5:65535"
                                  << "10.0.0.5" << 65535;
    // The brackets are removed from the host, and a port is read only after the closing bracket.
    QTest::newRow("IPv6 in brackets with port") << "[::1]:5432"
                                                << "::1" << 5432;
    QTest::newRow("IPv6 in brackets") << "[fe80::1]"
                                      << "fe80::1" << 0;
    QTest::newRow("bare IPv6") << "::1"
                               << "::1" << 0;
    // A bare address with several colons is kept whole: "2001:db8::5" must not become host
    // "2001:db8:" with port 5.
    QTest::newRow("bare IPv6, long form") << "2001:db8::5"
                                          << "2001:db8::5" << 0;
    // Only ports from 1 to 65535 are accepted; 0, 65536, text, an empty port and a signed port are
    // all refused.
    QTest::newRow("port 0") << "10.0.0.5:0"
                            << "" << 0;
    QTest::newRow("port above 65535") << "10.0.0.5:65536"
                                      << "" << 0;
    QTest::newRow("port not a number") << "10.0.0.5:pg"
                                       << "" << 0;
    QTest::newRow("empty port") << "10.0.0.5:"
                                << "" << 0;
    // This value is refused even though QString::toInt would read "+5432" as 5432.
    QTest::newRow("signed port") << "10.0.0.5:+5432"
                                 << "" << 0;
    QTest::newRow("bracket not closed") << "[::1:5432"
                                        << "" << 0;
    QTest::newRow("junk after the bracket") << "[::1]5432"
                                            << "" << 0;
    QTest::newRow("empty") << ""
                           << "" << 0;
}

void TestCommandLine::database()
{
    QFETCH(QString, value);
    QFETCH(QString, host);
    QFETCH(int, port);

    const CommandLine line =
        parseCommandLine({QStringLiteral("hytekbridge"), QStringLiteral("--database"), value});
    // An empty expected host marks a refused value, whose error text must begin with the option's
    // name.
    if (host.isEmpty()) {
        QCOMPARE(line.action, CommandLine::Action::Error);
        QVERIFY2(line.text.startsWith(QLatin1String("--database")), qPrintable(line.text));
        return;
    }
    QCOMPARE(line.action, CommandLine::Action::Run);
    QCOMPARE(line.options.databaseHost, host);
    QCOMPARE(line.options.databasePort, port);
}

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
    // Without --database the host stays empty.
    QVERIFY(o.databaseHost.isEmpty());

    // Nothing given: the bridge as it always was.
    const BridgeOptions defaults = parseCommandLine({QStringLiteral("hytekbridge")}).options;
    QVERIFY(defaults.discovery && defaults.listSystemPorts && !defaults.headless);
    QCOMPARE(defaults.competitionId, 0);
}

void TestCommandLine::resendJournalFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("journal"); // empty: the default

    // With no file and no --results-journal the path stays empty, which the column reads as the
    // default.
    QTest::newRow("the default journal") << args("--resend-journal") << QString();
    // The resend uses the --results-journal path when it is given no file of its own.
    QTest::newRow("the bridge's journal")
        << args("--results-journal /var/lib/j.txt --resend-journal") << "/var/lib/j.txt";
    // A file given to --resend-journal wins over --results-journal, even when that option comes
    // later.
    QTest::newRow("a file of its own")
        << args("--resend-journal /tmp/old.txt --results-journal /var/lib/j.txt") << "/tmp/old.txt";
}

void TestCommandLine::resendJournalFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, journal);
    const CommandLine line =
        parseCommandLine(QStringList{QStringLiteral("hytekbridge")} + arguments);
    QCOMPARE(line.action, CommandLine::Action::ResendJournal);
    QCOMPARE(line.options.resultsJournalPath, journal);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
