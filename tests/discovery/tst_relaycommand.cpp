// The paths and command lines relay control starts programs with on Windows, from tables: always
// a full path, quoted as the first word.

#include "discovery/relaycommand.h"

#include <QTest>

// Qt data-driven test: each *_data slot adds named columns and rows, and the slot of the same name
// runs once per row, fetching those columns by name and type.
class TestRelayCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void programInFolder_data();
    void programInFolder();
    void quotedCommandLine_data();
    void quotedCommandLine();
};

void TestRelayCommand::programInFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("program");

    const QString relay = QStringLiteral("echoferry.exe");
    // Forward slashes in the folder come out as backslashes, and the file name is joined with one
    // separator.
    QTest::newRow("Qt's separators")
        << QStringLiteral("C:/Program Files/Kavelin/bridge") << relay
        << QStringLiteral("C:\\Program Files\\Kavelin\\bridge\\echoferry.exe");
    QTest::newRow("Windows separators") << QStringLiteral("C:\\meet\\bridge") << relay
                                        << QStringLiteral("C:\\meet\\bridge\\echoferry.exe");
    // A folder that already ends in a separator gets no second one before the file name.
    QTest::newRow("trailing separator") << QStringLiteral("C:\\meet\\bridge\\") << relay
                                        << QStringLiteral("C:\\meet\\bridge\\echoferry.exe");
    // At a drive root the folder's own trailing slash is the only separator, giving
    // D:\echoferry.exe.
    QTest::newRow("drive root") << QStringLiteral("D:/") << relay
                                << QStringLiteral("D:\\echoferry.exe");
    // The leading double slash of a network share becomes a leading double backslash.
    QTest::newRow("network share") << QStringLiteral("//timing/share/bridge") << relay
                                   << QStringLiteral("\\\\timing\\share\\bridge\\echoferry.exe");
    QTest::newRow("system folder")
        << QStringLiteral("C:\\WINDOWS\\system32") << QStringLiteral("tasklist.exe")
        << QStringLiteral("C:\\WINDOWS\\system32\\tasklist.exe");
    QTest::newRow("non-ASCII folder") << QStringLiteral("C:/Zeitmessung/Läufe") << relay
                                      << QStringLiteral("C:\\Zeitmessung\\Läufe\\echoferry.exe");
    // No folder: nothing to start rather than a bare name for the search order.
    QTest::newRow("no folder") << QString() << relay << QString();
}

void TestRelayCommand::programInFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QFETCH(QString, program);
    // Both inputs go through std::wstring, the type the relaycontrol call takes, and its result is
    // converted back so the comparison runs on QString.
    const std::wstring name = fileName.toStdWString();
    QCOMPARE(QString::fromStdWString(relaycontrol::programInFolder(folder.toStdWString(), name)),
             program);
}

void TestRelayCommand::quotedCommandLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("commandLine");

    // The path with blanks is wrapped in double quotes, then one space and the arguments follow
    // unquoted.
    QTest::newRow("relay") << QStringLiteral("C:\\Program Files\\Kavelin\\echoferry.exe")
                           << QStringLiteral("run")
                           << QStringLiteral("\"C:\\Program Files\\Kavelin\\echoferry.exe\" run");
    // With empty arguments the command line is the quoted path alone, with no trailing space.
    QTest::newRow("tasklist, no arguments")
        << QStringLiteral("C:\\WINDOWS\\system32\\tasklist.exe") << QString()
        << QStringLiteral("\"C:\\WINDOWS\\system32\\tasklist.exe\"");
    // An empty program yields an empty command line, whatever the arguments.
    QTest::newRow("no program") << QString() << QStringLiteral("run") << QString();
    // A path holding a double quote cannot be quoted as one word, so the result is empty.
    QTest::newRow("quote in the path")
        << QStringLiteral("C:\\a\" b\\echoferry.exe") << QStringLiteral("run") << QString();
}

void TestRelayCommand::quotedCommandLine()
{
    QFETCH(QString, program);
    QFETCH(QString, arguments);
    QFETCH(QString, commandLine);
    const std::wstring args = arguments.toStdWString();
    QCOMPARE(QString::fromStdWString(relaycontrol::quotedCommandLine(program.toStdWString(), args)),
             commandLine);
}

QTEST_GUILESS_MAIN(TestRelayCommand)
#include "tst_relaycommand.moc"
