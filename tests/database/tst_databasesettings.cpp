// The one meet-database connection: its defaults and overrides, when it reconnects, and that the
// password never reaches the log.

#include "database/databasesettings.h"
#include "database/meetdatabase.h"
#include "support/meetdbenv.h"

#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList capturedLog;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLog << message;
}

int backendPid(MeetDatabase &db)
{
    return db.run(QStringLiteral("SELECT pg_backend_pid()")).value(0).toInt();
}

} // namespace

class TestDatabaseSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultsWithoutConnecting();
    void overrides();
    void reconnectRules();
    void passwordNeverLogged();
};

void TestDatabaseSettings::defaultsWithoutConnecting()
{
    DatabaseSettings *settings = DatabaseSettings::instance();
    QCOMPARE(DatabaseSettings::instance(), settings);
    QCOMPARE(settings->hostName, QStringLiteral("127.0.0.1"));
    QCOMPARE(settings->userName, QStringLiteral("test"));
    QCOMPARE(settings->password, QStringLiteral("plum"));
    QCOMPARE(settings->databaseName, QStringLiteral("kavelin"));
    QCOMPARE(settings->port, 5432);
    QVERIFY(!settings->isOpen());
}

void TestDatabaseSettings::overrides()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hytekbridge.ini"));
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("database/host"), QStringLiteral("meet-server"));
        file.setValue(QStringLiteral("database/user"), QStringLiteral("finish"));
        file.setValue(QStringLiteral("database/port"), 5433);
        file.setValue(QStringLiteral("database/connect_timeout"), 7);
    }
    QSettings file(path, QSettings::IniFormat);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HYTEK_DB_USER"), QStringLiteral("photo"));
    environment.insert(QStringLiteral("HYTEK_DB_PASSWORD"), QStringLiteral("s3cret"));

    DatabaseSettings *settings = DatabaseSettings::instance();
    settings->applyOverrides(file, environment);
    // The file over the built-in defaults, the environment over the file.
    QCOMPARE(settings->hostName, QStringLiteral("meet-server"));
    QCOMPARE(settings->userName, QStringLiteral("photo"));
    QCOMPARE(settings->password, QStringLiteral("s3cret"));
    QCOMPARE(settings->databaseName, QStringLiteral("kavelin"));
    QCOMPARE(settings->port, 5433);
    QCOMPARE(settings->connectTimeoutSeconds, 7);
    QVERIFY(!settings->isOpen());
}

void TestDatabaseSettings::reconnectRules()
{
    const MeetDbEnv env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    DatabaseSettings &settings = *DatabaseSettings::instance();
    settings.connectTimeoutSeconds = 3;
    env.applyTo(settings);
    QVERIFY(settings.isOpen());
    MeetDatabase db(settings);

    // An open connection is kept from statement to statement.
    const int first = backendPid(db);
    QVERIFY(first != 0);
    QCOMPARE(&settings.ensureOpen(), &settings);
    QCOMPARE(backendPid(db), first);

    // Choosing the same host again still makes a new connection.
    settings.setHost(settings.hostName);
    const int second = backendPid(db);
    QVERIFY(second != 0 && second != first);

    // A closed connection is reopened by the next statement.
    settings.database().close();
    QVERIFY(backendPid(db) != 0);
}

void TestDatabaseSettings::passwordNeverLogged()
{
    DatabaseSettings &settings = *DatabaseSettings::instance();
    const QString savedPassword = settings.password;
    const int savedPort = settings.port;
    settings.password = QStringLiteral("Wh1stle-Bl0wer");
    settings.port = 1; // nothing listens there: the attempt fails at once

    capturedLog.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("hytekbridge.*=true"));
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    settings.setHost(QStringLiteral("127.0.0.1"));
    MeetDatabase db(settings);
    const SqlResult result = db.run(QStringLiteral("SELECT 1"));
    qInstallMessageHandler(previous);

    settings.password = savedPassword;
    settings.port = savedPort;
    QVERIFY(!result.ok);
    QVERIFY(!capturedLog.isEmpty());
    QVERIFY2(!capturedLog.join(QLatin1Char('\n')).contains(QLatin1String("Wh1stle")),
             qPrintable(capturedLog.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestDatabaseSettings)
#include "tst_databasesettings.moc"
