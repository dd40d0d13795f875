// The meet-database settings and connection: their defaults, when the connection reconnects, and
// that the password never reaches the log. How the settings file and the environment change them
// is the program's to read (tests/app).

#include "database/databaseservers.h"
#include "database/databasesettings.h"
#include "database/meetdatabase.h"
#include "support/meetdbenv.h"

#include <QLoggingCategory>
#include <QTest>

namespace {

QStringList capturedLog;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLog << message;
}

int backendPid(MeetDatabase &db)
{
    return db.run("SELECT pg_backend_pid()").value(0).toInt();
}

} // namespace

class TestDatabaseSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultsWithoutConnecting();
    void reconnectRules();
    void passwordNeverLogged();
    void serverLists_data();
    void serverLists();
    void everyServerAndAddressTried();
};

void TestDatabaseSettings::defaultsWithoutConnecting()
{
    const DatabaseSettings defaults;
    const DatabaseSettings *settings = &defaults;
    QCOMPARE(settings->hostName, QStringLiteral("127.0.0.1"));
    QCOMPARE(settings->userName, QStringLiteral("test"));
    QCOMPARE(settings->password, QStringLiteral("plum"));
    QCOMPARE(settings->databaseName, QStringLiteral("kavelin"));
    QCOMPARE(settings->port, 5432);
    QCOMPARE(settings->requestTimeoutMs, 3000);
    QCOMPARE(settings->retryIntervalMs, 2000);

    // A connection made with them connects only when asked to.
    const MeetDatabase db(*settings);
    QVERIFY(!db.isOpen());
}

void TestDatabaseSettings::reconnectRules()
{
    const MeetDbEnv env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    MeetDatabase db(env.settings());
    QVERIFY(db.connectNow());

    // An open connection is kept from statement to statement.
    const int first = backendPid(db);
    QVERIFY(first != 0);
    QCOMPARE(db.serverProcessId(), first);
    QCOMPARE(backendPid(db), first);

    // Choosing the same server again still makes a new connection.
    db.useSettings(env.settings());
    const int second = backendPid(db);
    QVERIFY(second != 0 && second != first);

    // A closed connection is reopened by the next statement.
    db.disconnect();
    QVERIFY(!db.isOpen());
    QVERIFY(backendPid(db) != 0);
}

void TestDatabaseSettings::passwordNeverLogged()
{
    DatabaseSettings settings;
    settings.password = QStringLiteral("Wh1stle-Bl0wer");
    settings.port = 1; // nothing listens there: the attempt fails at once

    capturedLog.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("hytekbridge.*=true"));
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    MeetDatabase db(settings);
    const SqlResult result = db.run("SELECT 1");
    qInstallMessageHandler(previous);

    QVERIFY(!result.ok);
    QVERIFY(result.linkFailed);
    QVERIFY(!capturedLog.isEmpty());
    QVERIFY2(!capturedLog.join(QLatin1Char('\n')).contains(QLatin1String("Wh1stle")),
             qPrintable(capturedLog.join(QLatin1Char('\n'))));
}

void TestDatabaseSettings::serverLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("servers"); // as the bridge shows them; empty: refused
    QTest::addColumn<QString>("error");

    QTest::newRow("one host, the settings' port") << "db1"
                                                  << "db1:5432"
                                                  << "";
    QTest::newRow("one host with its port") << "db1:5433"
                                            << "db1:5433"
                                            << "";
    QTest::newRow("a primary and a standby") << "10.0.0.5,10.0.0.6:5433"
                                             << "10.0.0.5:5432, 10.0.0.6:5433"
                                             << "";
    QTest::newRow("blanks around the servers") << " db1 , db2:6000 "
                                               << "db1:5432, db2:6000"
                                               << "";
    QTest::newRow("a server named twice is tried once") << "db1,db1:5432"
                                                        << "db1:5432"
                                                        << "";
    QTest::newRow("IPv6 in brackets with a port") << "[fd00::5]:5433,db2"
                                                  << "[fd00::5]:5433, db2:5432"
                                                  << "";
    QTest::newRow("a bare IPv6 address") << "::1"
                                         << "[::1]:5432"
                                         << "";
    QTest::newRow("an empty server in the list") << "db1,,db2"
                                                 << ""
                                                 << "empty server";
    QTest::newRow("a port that is no number") << "db1:x"
                                              << ""
                                              << "the port must be";
    QTest::newRow("port 0") << "db1,db2:0"
                            << ""
                            << "the port must be";
    QTest::newRow("port 65536") << "db1:65536"
                                << ""
                                << "the port must be";
    QTest::newRow("a port without a host") << ":5432"
                                           << ""
                                           << "names no host";
}

void TestDatabaseSettings::serverLists()
{
    QFETCH(QString, text);
    QFETCH(QString, servers);
    QFETCH(QString, error);

    QString why;
    const std::optional<QList<DatabaseServer>> parsed = parseDatabaseServers(text, 5432, &why);
    if (servers.isEmpty()) {
        QVERIFY(!parsed);
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QVERIFY2(parsed, qPrintable(why));
    QCOMPARE(databaseServersText(*parsed), servers);
    DatabaseSettings settings;
    settings.hostName = text;
    QCOMPARE(settings.serversText(), servers);
}

// A server where nothing listens, then "localhost", whose first address may be ::1 where the
// meet database (on 127.0.0.1 only) does not listen: every server and every address of a name is
// tried, and the one in use is named.
void TestDatabaseSettings::everyServerAndAddressTried()
{
    const MeetDbEnv env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    DatabaseSettings settings = env.settings();
    settings.hostName = QStringLiteral("127.0.0.1:1,localhost");
    MeetDatabase db(settings);
    QVERIFY2(db.connectNow(), qPrintable(db.linkError()));
    QVERIFY(db.acceptsWrites());
    QVERIFY2(db.serverInUse().startsWith(QStringLiteral("localhost:%1").arg(env.port)),
             qPrintable(db.serverInUse()));
    QCOMPARE(db.run("SELECT 1").value(0).toInt(), 1);
}

QTEST_GUILESS_MAIN(TestDatabaseSettings)
#include "tst_databasesettings.moc"
