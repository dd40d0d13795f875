// The window's status block, its tray icon and its journal list, driven by the real core: a
// pseudo-terminal for the line (its cable pulled at the end), and a PostgreSQL cluster of this
// test's own that is stopped and started again under the bridge. Checked on the widgets' texts
// and state and on the status's levels, never on pixels.

#include "core/statustracker.h"
#include "database/databasesettings.h"
#include "database/meetdatabase.h"
#include "journal/journalreader.h"
#include "journal/resultsjournal.h"
#include "shell/kvhytekemulatordialog.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"
#include "support/ptypair.h"
#include "support/windowedbridge.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

#include <cstdio>

#include <unistd.h>

namespace {

constexpr int kWaitMs = 15000;

// The demo meet's 100m Women (competition 2, event 1 round 1 heat 1), lanes as drawn.
QByteArray rflBody(const char *time)
{
    return QByteArray("1,1,1,100m Women,+0.3m/s,,\r1,020,1,A,B,C,") + time +
           "\r2,021,2,D,E,F,11.40";
}

bool pointAt(const QString &link, const QString &target)
{
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0;
}

QString fullText(const KVHytekEmulatorDialog &dialog, const char *label)
{
    const auto *widget = dialog.findChild<QLabel *>(QLatin1String(label));
    return widget ? widget->property("fullText").toString()
                  : QStringLiteral("<no %1>").arg(QLatin1String(label));
}

QString level(const KVHytekEmulatorDialog &dialog, const char *label)
{
    const auto *widget = dialog.findChild<QLabel *>(QLatin1String(label));
    return widget ? widget->property("level").toString() : QString();
}

} // namespace

class TestStatusBlock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void followsTheLineTheDatabaseAndTheResults();
    void entryForAHeatThatIsNotThere();
    void folderProblemsInTheStatus();
    void wholeMeetFolderAtStartWhileTheLineIsAnswered();

private:
    BridgeOptions optionsFor(const QString &port, const QString &journal) const;

    OwnMeetServer server;
    MeetDbEnv env;
};

void TestStatusBlock::initTestCase()
{
    if (!server.start())
        QSKIP("could not start a PostgreSQL cluster of this test's own");
    env = server.env();
    QVERIFY2(env.isAvailable(), qPrintable(env.why));
}

void TestStatusBlock::cleanupTestCase()
{
    server.stop();
}

BridgeOptions TestStatusBlock::optionsFor(const QString &port, const QString &journal) const
{
    BridgeOptions options;
    env.applyTo(options.database);
    // No pause between connection attempts: the request right after the restart must connect.
    options.database.retryIntervalMs = 0;
    options.listSystemPorts = false;
    options.discovery = false; // no broadcasts from the machine's own network namespace
    options.firstPort = port;
    options.databaseHost = env.host;
    options.databasePort = env.port;
    options.resultsJournalPath = journal;
    return options;
}

void TestStatusBlock::followsTheLineTheDatabaseAndTheResults()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A stable name for the line, so that pulling the cable leaves a name that leads nowhere.
    const QString port = dir.filePath(QStringLiteral("lynx-%1").arg(getpid()));
    auto pty = std::make_unique<PtyPair>();
    QVERIFY2(pty->isValid(), "no pseudo-terminal available");
    QVERIFY(pointAt(port, pty->slaveName()));
    const QString journalPath = dir.filePath(QStringLiteral("journal.txt"));

    WindowedBridge window(optionsFor(port, journalPath));
    KVHytekEmulatorDialog &dialog = window.dialog;
    const StatusTracker *tracker = &window.bridge.status();
    QVERIFY(tracker);
    const QSystemTrayIcon *tray = dialog.findChild<QSystemTrayIcon *>();
    QVERIFY(tray);
    const auto status = [&] { return tracker->status(); };
    const QString server = QStringLiteral("%1:%2").arg(env.host).arg(env.port);

    // All well: nothing alarming anywhere.
    QTRY_COMPARE(fullText(dialog, "lblStatusLine"), port + QStringLiteral(" open, no request yet"));
    QTRY_COMPARE_WITH_TIMEOUT(fullText(dialog, "lblStatusDatabase"),
                              QStringLiteral("kavelin on %1, linked").arg(server), kWaitMs);
    QCOMPARE(fullText(dialog, "lblStatusResults"), QStringLiteral("0 heats stored, journal empty"));
    QCOMPARE(fullText(dialog, "lblStatusDiscovery"), QStringLiteral("off"));
    for (const char *label :
         {"lblStatusLine", "lblStatusDatabase", "lblStatusResults", "lblStatusDiscovery"})
        QCOMPARE(level(dialog, label), QStringLiteral("good"));
    QCOMPARE(status().overall(), BridgeStatus::Level::Good);
    QCOMPARE(tray->toolTip(), status().summary());
    QVERIFY(!tray->property("warning").toBool());
    QTRY_COMPARE(dialog.currentCompetitionId(), 2);

    // A result stored; the line tells the last request.
    QVERIFY(pty->write(request("RFL", rflBody("11.02"))));
    QTRY_COMPARE_WITH_TIMEOUT(fullText(dialog, "lblStatusResults"),
                              QStringLiteral("1 heat stored, journal empty"), kWaitMs);
    QVERIFY2(fullText(dialog, "lblStatusLine").startsWith(port + QStringLiteral(" open, RFL at ")),
             qPrintable(fullText(dialog, "lblStatusLine")));
    QCOMPARE(status().heatsStored, 1);

    // The server goes away: the next body is journalled, and both show it.
    // What the log holds before the server goes: the delivery may come as soon as it is back.
    const qint64 before = [this] {
        MeetDatabase db(env.settings());
        return lastLogId(db);
    }();
    QVERIFY(pgCtl(env.dataDir, QStringLiteral("stop")));
    QVERIFY(pty->write(request("RFL", rflBody("11.03"))));
    QTRY_COMPARE_WITH_TIMEOUT(fullText(dialog, "lblStatusResults"),
                              QStringLiteral("1 heat stored, 1 waiting"), kWaitMs);
    QCOMPARE(level(dialog, "lblStatusResults"), QStringLiteral("attention"));
    QTRY_COMPARE(level(dialog, "lblStatusDatabase"), QStringLiteral("problem"));
    QVERIFY2(fullText(dialog, "lblStatusDatabase")
                 .startsWith(QStringLiteral("kavelin on %1, unavailable: ").arg(server)),
             qPrintable(fullText(dialog, "lblStatusDatabase")));
    QCOMPARE(status().databaseLevel(), BridgeStatus::Level::Problem);
    QCOMPARE(status().resultsLevel(), BridgeStatus::Level::Attention);
    QCOMPARE(status().overall(), BridgeStatus::Level::Problem);
    QCOMPARE(tray->toolTip(), status().summary());
    QVERIFY(tray->toolTip().contains(QLatin1String("unavailable")));
    QVERIFY(tray->property("warning").toBool());
    QVERIFY(tray->property("problem").toBool());

    // Back again: the body that waited for it is stored by the bridge itself, on the database
    // thread, with no operator action; the journal list says so.
    QVERIFY(pgCtl(env.dataDir, QStringLiteral("start")));
    QTRY_COMPARE_WITH_TIMEOUT(level(dialog, "lblStatusDatabase"), QStringLiteral("good"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fullText(dialog, "lblStatusResults"),
                              QStringLiteral("2 heats stored, journal empty"), kWaitMs);
    QCOMPARE(status().journalWaiting, 0);
    QCOMPARE(level(dialog, "lblStatusResults"), QStringLiteral("good"));
    QTRY_VERIFY(!tray->property("warning").toBool());

    dialog.findChild<QPushButton *>(QStringLiteral("btnJournal"))->click();
    auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("journalList"));
    QVERIFY(list);
    QCOMPARE(list->topLevelItemCount(), 1);
    QTreeWidgetItem *entry = list->topLevelItem(0);
    QCOMPARE(entry->text(1), QStringLiteral("RFL"));
    QCOMPARE(entry->text(2), QStringLiteral("1/1/1 100m Women"));
    QVERIFY2(entry->text(3).startsWith(QLatin1String("meet database unavailable: ")),
             qPrintable(entry->text(3)));
    QCOMPARE(entry->text(4), QStringLiteral("stored after the outage"));
    QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("btnResendAll"))->isEnabled());

    // In the database: the new time of the body that was journalled. Bib 021's 11.4 is the same
    // result as the one stored before the outage, and a delivery stores nothing twice.
    MeetDatabase db(env.settings());
    const SqlResult stored = db.run(
        "SELECT p.competitors_bib, l.seconds::text FROM function_call_log l JOIN _participants p "
        "ON p.participations_id = l.participation WHERE l.id > $1 AND l.fn = "
        "'photofinishresult' ORDER BY l.id",
        {before});
    QVERIFY2(stored.ok, qPrintable(stored.error));
    QCOMPARE(stored.rows.size(), 1);
    QCOMPARE(stored.rows.at(0), (QVariantList{QStringLiteral("020"), QStringLiteral("11.03")}));

    // The cable is pulled: the line is down, in red, and the tray says so.
    pty.reset();
    QFile::remove(port);
    QTRY_COMPARE_WITH_TIMEOUT(level(dialog, "lblStatusLine"), QStringLiteral("problem"), kWaitMs);
    QVERIFY2(fullText(dialog, "lblStatusLine").startsWith(port + QStringLiteral(" down")),
             qPrintable(fullText(dialog, "lblStatusLine")));
    QCOMPARE(status().lineLevel(), BridgeStatus::Level::Problem);
    QVERIFY(tray->property("problem").toBool());
    QVERIFY(tray->toolTip().contains(QStringLiteral("line %1 down").arg(port)));
}

void TestStatusBlock::entryForAHeatThatIsNotThere()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");
    // Journalled by an earlier run of the bridge: the window finds it at start.
    ResultsJournal journal(dir.filePath(QStringLiteral("journal.txt")));
    QVERIFY(journal.append(QStringLiteral("RFL"), QStringLiteral("meet database unavailable: x"),
                           QStringLiteral("99,1,1,Nowhere,,,\r1,020,1,A,B,C,12.00")));
    QFile file(journal.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray entryText = file.readAll();
    file.close();

    WindowedBridge window(optionsFor(pty.slaveName(), journal.path()));
    KVHytekEmulatorDialog &dialog = window.dialog;
    QCOMPARE(fullText(dialog, "lblStatusResults"), QStringLiteral("0 heats stored, 1 waiting"));
    QCOMPARE(level(dialog, "lblStatusResults"), QStringLiteral("attention"));
    QTRY_COMPARE_WITH_TIMEOUT(dialog.currentCompetitionId(), 2, kWaitMs);

    dialog.findChild<QPushButton *>(QStringLiteral("btnJournal"))->click();
    auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("journalList"));
    QVERIFY(list);
    QCOMPARE(list->topLevelItemCount(), 1);
    // Only the chosen entries go: nothing chosen, nothing to send.
    auto *resendSelected = dialog.findChild<QPushButton *>(QStringLiteral("btnResendSelected"));
    QVERIFY(!resendSelected->isEnabled());
    list->topLevelItem(0)->setSelected(true);
    QVERIFY(resendSelected->isEnabled());
    resendSelected->click();

    QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItem(0)->text(4), QStringLiteral("failed again"),
                              kWaitMs);
    QCOMPARE(list->topLevelItem(0)->text(3),
             QStringLiteral("heat not found: event 99, round 1, heat 1 in competition 2"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lblResendOutcome"))->text(),
             QStringLiteral("0 of 1 stored; the others still wait."));
    QCOMPARE(fullText(dialog, "lblStatusResults"), QStringLiteral("0 heats stored, 1 waiting"));
    // It may be sent again, and the body is still in the file once.
    QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("btnResendAll"))->isEnabled());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    QVERIFY(after.startsWith(entryText));
    QCOMPARE(after.count("> 99,1,1,Nowhere"), 1);
    QVERIFY2(after.mid(entryText.size()).contains(" failed again: heat not found"),
             after.constData());
    const JournalReading reading = readResultsJournal(journal.path());
    QCOMPARE(reading.waitingCount(), 1);
    QCOMPARE(reading.entries.first().state, JournalEntry::State::FailedAgain);
}

void TestStatusBlock::folderProblemsInTheStatus()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");
    BridgeOptions options =
        optionsFor(pty.slaveName(), dir.filePath(QStringLiteral("journal.txt")));
    // The input folder is missing (a share not mounted), the ledger cannot be read (a folder in
    // its place), the results folder is there.
    options.lynxInput = dir.filePath(QStringLiteral("in"));
    options.lynxOutput = dir.filePath(QStringLiteral("out"));
    options.lynxLedger = dir.filePath(QStringLiteral("ledger.txt"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ledger.txt")));

    WindowedBridge window(options);
    KVHytekEmulatorDialog &dialog = window.dialog;
    const StatusTracker *tracker = &window.bridge.status();
    QVERIFY(tracker);
    const QSystemTrayIcon *tray = dialog.findChild<QSystemTrayIcon *>();
    QVERIFY(tray);
    QTRY_COMPARE_WITH_TIMEOUT(level(dialog, "lblStatusDatabase"), QStringLiteral("good"), kWaitMs);

    const QString files = QStringLiteral("lblStatusFiles");
    QTRY_VERIFY2(
        fullText(dialog, "lblStatusFiles").contains(QStringLiteral("input folder ")) &&
            fullText(dialog, "lblStatusFiles").contains(QStringLiteral("results folder paused")),
        qPrintable(fullText(dialog, "lblStatusFiles")));
    const QString problem = fullText(dialog, "lblStatusFiles");
    QVERIFY2(problem.contains(QStringLiteral("the folder does not exist")), qPrintable(problem));
    QVERIFY2(problem.contains(QStringLiteral("ledger.txt cannot be read")), qPrintable(problem));
    QVERIFY(dialog.findChild<QLabel *>(files)->isVisibleTo(&dialog));
    QCOMPARE(level(dialog, "lblStatusFiles"), QStringLiteral("problem"));
    QCOMPARE(tracker->status().filesLevel(), BridgeStatus::Level::Problem);
    QCOMPARE(tracker->status().overall(), BridgeStatus::Level::Problem);
    QVERIFY(tray->property("problem").toBool());
    QCOMPARE(tray->toolTip(), tracker->status().summary());
    QVERIFY2(tray->toolTip().contains(QStringLiteral(" \u00b7 files: input folder ")),
             qPrintable(tray->toolTip()));

    // The share is mounted and the ledger put right: the results folder resumes by itself, the
    // input folder is seen at the next writing of the files (F5 here).
    QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("ledger.txt")));
    QTRY_VERIFY2(!fullText(dialog, "lblStatusFiles").contains(QStringLiteral("paused")),
                 qPrintable(fullText(dialog, "lblStatusFiles")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("in")));
    QTest::keyClick(&dialog, Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(fullText(dialog, "lblStatusFiles"), QStringLiteral("folders in use"),
                              kWaitMs);
    QCOMPARE(level(dialog, "lblStatusFiles"), QStringLiteral("good"));
    QCOMPARE(tracker->status().overall(), BridgeStatus::Level::Good);
    QVERIFY(!tray->property("problem").toBool());
    QVERIFY(!tray->toolTip().contains(QStringLiteral("files:")));
}

void TestStatusBlock::wholeMeetFolderAtStartWhileTheLineIsAnswered()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");
    BridgeOptions options =
        optionsFor(pty.slaveName(), dir.filePath(QStringLiteral("journal.txt")));
    options.lynxOutput = dir.filePath(QStringLiteral("out"));
    options.lynxLedger = dir.filePath(QStringLiteral("ledger.txt"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));

    // A whole meet's folder, present at start: 300 heats the chosen competition does not hold,
    // so that every one is journalled, the costliest case for the status.
    constexpr int kFiles = 300;
    for (int i = 1; i <= kFiles; ++i) {
        QFile lif(dir.filePath(QStringLiteral("out/Event 99 Heat %1.lif").arg(i)));
        QVERIFY(lif.open(QIODevice::WriteOnly));
        const QByteArray header = QByteArray("99,1,") + QByteArray::number(i) +
                                  ",Nowhere,+0.1,m/s,LIF-1,,,10:00:00.000,,,0\r\n";
        QVERIFY(lif.write(header + "1,020,1,A,B,C,12.34,LIC,0.1,0.1,,,,,,,,,\r\n") > 0);
    }

    WindowedBridge window(options);
    KVHytekEmulatorDialog &dialog = window.dialog;
    const StatusTracker *tracker = &window.bridge.status();
    QVERIFY(tracker);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.currentCompetitionId(), 2, kWaitMs);

    // The line is answered throughout, each request within the request time-out.
    // Bounded only so that a folder that is never read fails rather than hangs.
    const QDeadlineTimer giveUp(120000);
    while (tracker->status().journalWaiting < kFiles) {
        QVERIFY(pty.write(kWhoAreYou));
        const QByteArray reply = pty.readPackets(1, 3000);
        QVERIFY2(reply.contains("WHR"), reply.constData());
        QVERIFY2(!giveUp.hasExpired(), qPrintable(QStringLiteral("%1 of %2 files journalled")
                                                      .arg(tracker->status().journalWaiting)
                                                      .arg(kFiles)));
    }
    QCOMPARE(tracker->status().journalWaiting, kFiles);
    QCOMPARE(readResultsJournal(options.resultsJournalPath).waitingCount(), kFiles);
    // The count follows the core's reports: the journal is not read once per body.
    QVERIFY2(tracker->journalReadings() < 10,
             qPrintable(QString::number(tracker->journalReadings())));
}

QTEST_MAIN(TestStatusBlock)
#include "tst_status_block.moc"
