// The meet-database settings and connection: their defaults, when the connection reconnects, and
// that the password never reaches the log. How the settings file and the environment change them
// is the program's to read (tests/app).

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

QTEST_GUILESS_MAIN(TestDatabaseSettings)
#include "tst_databasesettings.moc"
