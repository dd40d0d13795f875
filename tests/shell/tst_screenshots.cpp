// Pictures of the window as the X11 platform draws it (under Xvfb), of its tray menu and icon and
// of the results journal's list, kept in the build tree for a person to look at.

#include "core/statustracker.h"
#include "database/databasesettings.h"
#include "journal/journalreader.h"
#include "journal/resultsjournal.h"
#include "shell/kvhytekemulatordialog.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/ptypair.h"
#include "support/windowedbridge.h"

#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

// Builds a bridge with its window through WindowedBridge, shows the dialog frameless, waits until
// it is exposed and drawn, and grabs widgets into PNG files in a screenshots folder beside the
// test binary. initTestCase must run first: it skips unless the platform is xcb and prepares that
// folder and the temporary directory used for journal files. Options from optionsFor keep the
// system port list and discovery off, so a picture depends only on the port and journal given. One
// test needs the demo meet server and a pseudo-terminal; the other seeds its own journal and
// points at an unreachable database.
class TestScreenshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void dialogAndTrayMenu();
    void statusAllWell();
    void statusWithProblemsAndJournalList();

private:
    // The port becomes the first line the bridge opens, and the journal path is where results that
    // could not be stored are kept and read at start.
    BridgeOptions optionsFor(const QString &port, const QString &journal) const;
    // Waits 200 ms so pending repaints are drawn before the grab; returns false if the PNG cannot
    // be written. The name is relative to the screenshots folder.
    bool save(QWidget &widget, const char *name);

    // The screenshots folder in the build tree, set once in initTestCase and used by every later
    // test.
    QDir artefacts;
    // Holds the journal files; it is removed with the test object, so no journal outlives the run.
    QTemporaryDir files;
};

void TestScreenshots::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs the X11 platform (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    artefacts = QDir(QCoreApplication::applicationDirPath());
    // mkpath succeeds if the folder already exists, so reruns overwrite the earlier pictures.
    QVERIFY(artefacts.mkpath(QStringLiteral("screenshots")));
    QVERIFY(artefacts.cd(QStringLiteral("screenshots")));
    QVERIFY(files.isValid());
}

void TestScreenshots::dialogAndTrayMenu()
{
    BridgeOptions options;
    options.listSystemPorts = false;
    options.discovery = false; // no broadcasts from the machine's own network namespace
    options.firstPort = QStringLiteral("/dev/no-such-serial-port");
    WindowedBridge window(options);
    KVHytekEmulatorDialog &dialog = window.dialog;
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The size is fixed at 503 by 314, so any change to the layout fails here before a picture of
    // a different size is saved.
    QTest::qWait(200);
    QCOMPARE(dialog.size(), QSize(503, 314));
    const QImage picture = dialog.grab().toImage();
    QCOMPARE(picture.size(), QSize(503, 314));
    QVERIFY(picture.save(artefacts.filePath(QStringLiteral("dialog-xcb.png"))));

    // Xvfb has no system tray to click; the menu is popped up where the tray would show it.
    QMenu *menu = dialog.findChild<QSystemTrayIcon *>()->contextMenu();
    dialog.hide();
    // At x 520, just right of the 503-pixel-wide dialog, where a tray near the top of the screen
    // would open it.
    menu->popup(QPoint(520, 40));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QTest::qWait(200);
    QVERIFY(menu->grab().save(artefacts.filePath(QStringLiteral("tray-menu-xcb.png"))));
    menu->hide();
    qInfo("screenshots in %s", qPrintable(artefacts.absolutePath()));
}

BridgeOptions TestScreenshots::optionsFor(const QString &port, const QString &journal) const
{
    BridgeOptions options;
    options.listSystemPorts = false;
    options.discovery = false; // no broadcasts from the machine's own network namespace
    options.firstPort = port;
    options.resultsJournalPath = journal;
    return options;
}

bool TestScreenshots::save(QWidget &widget, const char *name)
{
    QTest::qWait(200);
    return widget.grab().save(artefacts.filePath(QLatin1String(name)));
}

void TestScreenshots::statusAllWell()
{
    const MeetDbEnv env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");

    // none.txt is never written, so the journal is empty and the results line stays at its quiet
    // state.
    BridgeOptions options = optionsFor(pty.slaveName(), files.filePath(QStringLiteral("none.txt")));
    env.applyTo(options.database);
    options.databaseHost = env.host;
    options.databasePort = env.port;
    WindowedBridge window(options);
    KVHytekEmulatorDialog &dialog = window.dialog;
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const StatusTracker *tracker = &window.bridge.status();
    // The database link can take a while; the competition list then loads with competition 2
    // current.
    QTRY_VERIFY_WITH_TIMEOUT(tracker->status().databaseLinked, 15000);
    QTRY_COMPARE(dialog.currentCompetitionId(), 2);
    // After this request is answered, the status records HFL as the last request, so the picture
    // shows a line that has served something.
    QVERIFY(pty.write(kPing));
    QTRY_COMPARE(tracker->status().lastRequestCode, QStringLiteral("HFL"));
    QCOMPARE(tracker->status().overall(), BridgeStatus::Level::Good);
    QVERIFY(save(dialog, "status-all-well-xcb.png"));
    QVERIFY(dialog.findChild<QSystemTrayIcon *>()->icon().pixmap(64).save(
        artefacts.filePath(QStringLiteral("tray-icon-well-xcb.png"))));
}

void TestScreenshots::statusWithProblemsAndJournalList()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");
    // Two bodies journalled while the server was away; one of them was sent again and failed.
    ResultsJournal journal(files.filePath(QStringLiteral("journal.txt")));
    // Ten minutes back, the second entry 95 s later and its failed retry at 300 s, so the list
    // shows distinct times.
    const QDateTime when = QDateTime::currentDateTime().addSecs(-600);
    QVERIFY(journal.append(QStringLiteral("RFL"),
                           QStringLiteral("meet database unavailable: Connection refused"),
                           QStringLiteral("3,1,2,100m Men,+1.1m/s,,\r1,031,4,A,B,C,10.71"), when));
    QVERIFY(journal.append(QStringLiteral("REM"),
                           QStringLiteral("heat not found: event 9, round 1, heat 1 in "
                                          "competition 2"),
                           QStringLiteral("9,1,1,Long jump,,+0.4,x\r1,,044,A,B,C,,6.12"),
                           when.addSecs(95)));
    const QList<JournalEntry> entries = readResultsJournal(journal.path()).entries;
    QCOMPARE(entries.size(), 2);
    // The second entry is marked as failed again by its key, taken from reading the journal back.
    QVERIFY(journal.appendOutcome(entries.at(1).key(), false,
                                  QStringLiteral("heat not found: event 9, round 1, heat 1 in "
                                                 "competition 2"),
                                  when.addSecs(300)));

    // Nothing listens on port 1 of this machine.
    BridgeOptions options = optionsFor(pty.slaveName(), journal.path());
    options.databaseHost = QStringLiteral("127.0.0.1");
    options.databasePort = 1;
    WindowedBridge window(options);
    KVHytekEmulatorDialog &dialog = window.dialog;
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const StatusTracker *tracker = &window.bridge.status();
    QTRY_COMPARE_WITH_TIMEOUT(tracker->status().databaseLevel(), BridgeStatus::Level::Problem,
                              15000);
    // Both entries still count as waiting, the one that failed again included.
    QCOMPARE(tracker->status().journalWaiting, 2);
    QVERIFY(save(dialog, "status-database-down-xcb.png"));
    QVERIFY(dialog.findChild<QSystemTrayIcon *>()->icon().pixmap(64).save(
        artefacts.filePath(QStringLiteral("tray-icon-warning-xcb.png"))));

    // The journal window opens on the click; its first row is selected so the picture shows a
    // chosen entry, and the grab takes the whole window holding the list.
    dialog.findChild<QPushButton *>(QStringLiteral("btnJournal"))->click();
    auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("journalList"));
    QVERIFY(list);
    QCOMPARE(list->topLevelItemCount(), 2);
    list->topLevelItem(0)->setSelected(true);
    QWidget *journalWindow = list->window();
    QVERIFY(QTest::qWaitForWindowExposed(journalWindow));
    QVERIFY(save(*journalWindow, "journal-list-xcb.png"));
}

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
