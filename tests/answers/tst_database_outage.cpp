// The meet database going away under the bridge and coming back. This test runs a cluster of its
// own, since it stops the server that the other tests share otherwise.

#include "answers/meetanswers.h"
#include "database/databasesettings.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "support/meetdbenv.h"
#include "support/runscript.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString clusterScript = QStringLiteral(HYTEK_PG_CLUSTER_SCRIPT);
constexpr int kScriptTimeoutMs = 120000;

} // namespace

class TestDatabaseOutage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void serverStoppedAndStartedAgain();

private:
    bool pgCtl(const QString &action);

    QTemporaryDir stateDir;
    MeetDbEnv env;
    bool started = false;
};

void TestDatabaseOutage::initTestCase()
{
    QVERIFY(stateDir.isValid());
    if (!runScript(clusterScript, {QStringLiteral("start"), stateDir.path()}, kScriptTimeoutMs))
        QSKIP("could not start a PostgreSQL cluster of this test's own");
    started = true;
    qputenv("HYTEK_TEST_PG_ENV", stateDir.filePath(QStringLiteral("connection.env")).toLocal8Bit());
    env = MeetDbEnv::load();
    QVERIFY2(env.isAvailable(), qPrintable(env.why));
}

void TestDatabaseOutage::cleanupTestCase()
{
    if (started)
        runScript(clusterScript, {QStringLiteral("stop"), stateDir.path()}, kScriptTimeoutMs);
}

bool TestDatabaseOutage::pgCtl(const QString &action)
{
    // The server runs as the postgres user, from the cluster's own folder.
    const QString root = QDir(env.dataDir).absoluteFilePath(QStringLiteral(".."));
    QStringList arguments{
        QStringLiteral("-u"),   QStringLiteral("postgres"),
        QStringLiteral("--"),   QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl"),
        QStringLiteral("-D"),   env.dataDir,
        QStringLiteral("-w"),   QStringLiteral("-m"),
        QStringLiteral("fast"), action};
    if (action == QLatin1String("start"))
        arguments << QStringLiteral("-l") << QDir(root).filePath(QStringLiteral("restart.log"));
    return runScript(QStringLiteral("runuser"), arguments, kScriptTimeoutMs, root);
}

void TestDatabaseOutage::serverStoppedAndStartedAgain()
{
    DatabaseSettings &settings = *DatabaseSettings::instance();
    env.applyTo(settings);
    MeetDatabase db(settings);
    MeetChoice context;
    context.competition = 2;
    MeetAnswers answers(context, db);

    const QString header = QStringLiteral("7,1,2,0, heat 2\r");
    QVERIFY(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList).startsWith(header));

    QVERIFY(pgCtl(QStringLiteral("stop")));
    // Every statement of the request finds no server; the answer is the one for nothing found.
    QCOMPARE(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList),
             QStringLiteral("NOK"));
    QVERIFY(!settings.isOpen());
    QCOMPARE(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList),
             QStringLiteral("NOK"));

    QVERIFY(pgCtl(QStringLiteral("start")));
    // No operator action: the next request reconnects by itself.
    const QString again = answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList);
    QVERIFY2(again.startsWith(header), qPrintable(again));
}

QTEST_GUILESS_MAIN(TestDatabaseOutage)
#include "tst_database_outage.moc"
