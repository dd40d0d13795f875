// The line chosen by the settings file's [line] group, with and without a choice on the command
// line, from a table of files.

#include "app/commandline.h"
#include "app/linechoice.h"
#include "app/settingsfile.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks how applyLineSettings lays a settings file's [line] group over options parsed from the
// command line, and the result: a serial port, a listening or connecting network line, the allowed
// peers and the retry pauses. settingsFile_data gives one row per case. settingsFile writes the
// row's bytes to a temporary INI file, parses the row's arguments, then applies the file. Error
// rows must fail with the given text; all other rows must succeed and match the expected line,
// peers and pauses.
QStringList args(const char *line)
{
    // SkipEmptyParts keeps doubled spaces from making empty arguments, so "--port /dev/pts/3"
    // gives exactly two items.
    return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

class TestLineChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settingsFile_data();
    void settingsFile();
};

void TestLineChoice::settingsFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // a part of it; empty: none
    QTest::addColumn<QString>("line");  // "serial PORT", "listen ADDRESS" or "connect ADDRESS"
    QTest::addColumn<QString>("allowed");
    // The file gives pauses in seconds and the rows expect milliseconds, so retry_pause=0.1 is
    // expected as 100.
    QTest::addColumn<int>("firstPauseMs");
    QTest::addColumn<int>("longestPauseMs");

    // With no file and no arguments, the expected port is empty, so the line is just "serial ",
    // and the pauses are 1000 and 10000 ms.
    QTest::newRow("no file") << QByteArray() << QStringList() << ""
                             << "serial "
                             << "" << 1000 << 10000;
    QTest::newRow("listening, two allowed")
        << QByteArray("[line]\nlisten=10.0.0.5:4001\nallow=10.0.0.7,10.0.0.8\n") << QStringList()
        << ""
        << "listen 10.0.0.5:4001"
        << "10.0.0.7 10.0.0.8" << 1000 << 10000;
    QTest::newRow("connecting") << QByteArray("[line]\nconnect=nport.local:4001\n") << QStringList()
                                << ""
                                << "connect nport.local:4001"
                                << "" << 1000 << 10000;
    QTest::newRow("a serial port") << QByteArray("[line]\nport=/dev/ttyS1\n") << QStringList() << ""
                                   << "serial /dev/ttyS1"
                                   << "" << 1000 << 10000;
    QTest::newRow("--port wins over the file's listen")
        << QByteArray("[line]\nlisten=10.0.0.5:4001\nallow=10.0.0.7\n") << args("--port /dev/pts/3")
        << ""
        << "serial /dev/pts/3"
        << "" << 1000 << 10000;
    QTest::newRow("--connect wins over the file's port")
        << QByteArray("[line]\nport=/dev/ttyS1\n") << args("--connect 10.0.0.20:4001") << ""
        << "connect 10.0.0.20:4001"
        << "" << 1000 << 10000;
    QTest::newRow("pauses") << QByteArray("[line]\nretry_pause=0.1\nretry_pause_max=0.5\n")
                            << QStringList() << ""
                            << "serial "
                            << "" << 100 << 500;
    // Only retry_pause is set, so the first pause becomes 2000 while the longest stays 10000: the
    // file's pauses apply even when the command line picks the line.
    QTest::newRow("pauses also with the line on the command line")
        << QByteArray("[line]\nretry_pause=2\n") << args("--listen 0.0.0.0:4001") << ""
        << "listen 0.0.0.0:4001"
        << "" << 2000 << 10000;
    // The test returns as soon as the error matches, so on these rows the line, allowed and pause
    // columns are never read.
    QTest::newRow("listen and connect")
        << QByteArray("[line]\nlisten=0.0.0.0:4001\nconnect=10.0.0.20:4001\n") << QStringList()
        << "give only one of [line] port, [line] listen and [line] connect"
        << ""
        << "" << 0 << 0;
    QTest::newRow("allow without listen") << QByteArray("[line]\nallow=10.0.0.7\n") << QStringList()
                                          << "[line] allow works only with [line] listen"
                                          << ""
                                          << "" << 0 << 0;
    QTest::newRow("listen on a bare port") << QByteArray("[line]\nlisten=4001\n") << QStringList()
                                           << "[line] listen: '4001' names no address"
                                           << ""
                                           << "" << 0 << 0;
    QTest::newRow("pause not a number") << QByteArray("[line]\nretry_pause=soon\n") << QStringList()
                                        << "[line] retry_pause: 'soon' is not a number of seconds"
                                        << ""
                                        << "" << 0 << 0;
}

void TestLineChoice::settingsFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(QString, line);
    QFETCH(QString, allowed);
    QFETCH(int, firstPauseMs);
    QFETCH(int, longestPauseMs);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hytekbridge.ini"));
    QFile ini(path);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(file);
    // The file must be closed, and so flushed, before QSettings reads it from the same path.
    ini.close();
    QSettings settings(path, QSettings::IniFormat);

    // The list has the program name first, as argv would.
    const CommandLine commandLine =
        parseCommandLine(QStringList{QStringLiteral("hytekbridge")} + arguments);
    // Every row must parse to Run, or its options would not be the ones the file is applied to.
    QCOMPARE(commandLine.action, CommandLine::Action::Run);
    // A copy, so applyLineSettings can overwrite the command-line choices in place.
    BridgeOptions options = commandLine.options;
    QString why;
    const bool ok = applyLineSettings(settings, options, &why);
    if (!error.isEmpty()) {
        QVERIFY(!ok);
        // The error column only needs to be part of the message; why is printed if it is not.
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QVERIFY2(ok, qPrintable(why));
    const NetworkLineOptions &network = options.network;
    const QString address = hostAndPortText(network.address);
    // The role decides the expected text. None means a serial line, compared with firstPort.
    switch (network.role) {
    case NetworkLineOptions::Role::None:
        QCOMPARE(QStringLiteral("serial ") + options.firstPort, line);
        break;
    case NetworkLineOptions::Role::Listen:
        QCOMPARE(QStringLiteral("listen ") + address, line);
        break;
    case NetworkLineOptions::Role::Connect:
        QCOMPARE(QStringLiteral("connect ") + address, line);
        break;
    }
    QStringList allowedText;
    for (const QHostAddress &peer : network.allowedPeers)
        allowedText << peer.toString();
    QCOMPARE(allowedText.join(QLatin1Char(' ')), allowed);
    // The durations' raw counts are compared directly with the millisecond columns.
    QCOMPARE(int(network.firstPause.count()), firstPauseMs);
    QCOMPARE(int(network.longestPause.count()), longestPauseMs);
}

QTEST_GUILESS_MAIN(TestLineChoice)
#include "tst_linechoice.moc"
