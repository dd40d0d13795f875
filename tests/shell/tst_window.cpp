// How the bridge's window behaves: the tray menu's Restore follows the window, a close request
// hides it to the tray, the quit question, the tray's Quit, the about-Qt box. Message boxes are
// answered from a timer, as an operator would click them.

#include "shell/kvhytekemulatordialog.h"
#include "support/windowedbridge.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

namespace {

// Options for a bridge that neither lists the machine's serial ports nor broadcasts. Every test
// here builds its window from them, so it touches nothing outside the process.
BridgeOptions quietOptions()
{
    BridgeOptions options;
    options.listSystemPorts = false;
    options.discovery = false; // no broadcasts from the machine's own network namespace
    return options;
}

// Matches an entry's text exactly, ampersand included, so "&Restore" is found but "Restore" is
// not. Returns null when the dialog has no tray icon, the icon has no menu, or no entry has that
// text.
QAction *trayAction(KVHytekEmulatorDialog &dialog, const QString &text)
{
    auto *tray = dialog.findChild<QSystemTrayIcon *>();
    if (!tray || !tray->contextMenu())
        return nullptr;
    const auto actions = tray->contextMenu()->actions();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Answers the next message box with the given button and remembers its title and text.
struct BoxAnswer
{
    QString title;
    QString text;
    bool seen = false;

    // The answer is queued rather than given now because the box is shown by a call that blocks in
    // its own event loop. The zero timer fires inside that loop, once the box may be up.
    void answerNext(QMessageBox::StandardButton button)
    {
        QTimer::singleShot(0, [this, button] { answerWhenShown(button, 200); });
    }

private:
    // Looks for the active modal message box, then retries every 10 ms up to 200 more times, about
    // two seconds. If none ever appears, seen stays false and title and text stay empty.
    void answerWhenShown(QMessageBox::StandardButton button, int triesLeft)
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            if (triesLeft > 0)
                QTimer::singleShot(10, [=] { answerWhenShown(button, triesLeft - 1); });
            return;
        }
        seen = true;
        title = box->windowTitle();
        text = box->text();
        box->button(button)->click();
    }
};

// Runs the application's event loop until something ends it, or a guard does after 5 s.
int runEventLoop(const std::function<void()> &start)
{
    // Exit code 99 marks the guard ending the loop, which quitQuestion's data reads as "the
    // program ran on".
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    // start runs from inside exec, so the message boxes and QCoreApplication::exit all happen
    // within a running loop whose exit code exec returns.
    QTimer::singleShot(0, start);
    return QCoreApplication::exec();
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trayMenu();
    void restoreFollowsTheWindow();
    void closeRequestHidesToTheTray();
    void clickOnTheTrayIconRestores_data();
    void clickOnTheTrayIconRestores();
    void quitQuestion_data();
    void quitQuestion();
    void trayQuitEndsAtOnce();
};

void TestWindow::trayMenu()
{
    WindowedBridge window(quietOptions());
    KVHytekEmulatorDialog &dialog = window.dialog;
    auto *tray = dialog.findChild<QSystemTrayIcon *>();
    QVERIFY(tray);
    QVERIFY(tray->isVisible());
    QVERIFY(!tray->icon().isNull());
    const auto actions = tray->contextMenu()->actions();
    // Exactly four entries in this order: Restore, the results journal, a separator, Quit. An
    // added entry shifts the indices below.
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions[0]->text(), QStringLiteral("&Restore"));
    QCOMPARE(actions[1]->text(), QStringLiteral("Results &journal..."));
    QVERIFY(actions[2]->isSeparator());
    QCOMPARE(actions[3]->text(), QStringLiteral("&Quit"));
}

void TestWindow::restoreFollowsTheWindow()
{
    WindowedBridge window(quietOptions());
    KVHytekEmulatorDialog &dialog = window.dialog;
    QAction *restore = trayAction(dialog, QStringLiteral("&Restore"));
    QVERIFY(restore);

    dialog.show();
    // Restore is disabled while the window is shown and enabled once the minimize button hides it.
    // The test checks both ways, then triggers it to bring the window back.
    QVERIFY(!restore->isEnabled());
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btnMinimize")),
                      Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QVERIFY(restore->isEnabled());
    restore->trigger();
    QVERIFY(dialog.isVisible());
    QVERIFY(!restore->isEnabled());
}

void TestWindow::closeRequestHidesToTheTray()
{
    WindowedBridge window(quietOptions());
    KVHytekEmulatorDialog &dialog = window.dialog;
    dialog.show();
    BoxAnswer answer;
    answer.answerNext(QMessageBox::Ok);
    // The answer is queued before close() because the Systray box appears during close() and would
    // otherwise block it.
    QVERIFY(!dialog.close()); // the close event is ignored: the window only hides
    QVERIFY(answer.seen);
    QCOMPARE(answer.title, QStringLiteral("Systray"));
    QVERIFY(answer.text.startsWith(QLatin1String("The program will keep running")));
    QVERIFY(!dialog.isVisible());
    QVERIFY(trayAction(dialog, QStringLiteral("&Restore"))->isEnabled());
}

void TestWindow::clickOnTheTrayIconRestores_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("restores");
    QTest::newRow("click") << QSystemTrayIcon::Trigger << true;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << true;
    // Context is the click that opens the tray menu, so it must leave the window hidden.
    QTest::newRow("context menu") << QSystemTrayIcon::Context << false;
}

void TestWindow::clickOnTheTrayIconRestores()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, restores);
    WindowedBridge window(quietOptions());
    KVHytekEmulatorDialog &dialog = window.dialog;
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btnMinimize")),
                      Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    auto *tray = dialog.findChild<QSystemTrayIcon *>();
    QVERIFY(tray);
    // Emits the tray's activation signal directly, as the platform would on a click, so each
    // reason can be checked without a real tray interaction.
    Q_EMIT tray->activated(reason);
    QCOMPARE(dialog.isVisible(), restores);
}

void TestWindow::quitQuestion_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("exitCode"); // 99: the guard ended the loop, so the program ran on

    QTest::newRow("No keeps it running") << int(QMessageBox::No) << 99;
    QTest::newRow("Yes ends it") << int(QMessageBox::Yes) << 0;
}

void TestWindow::quitQuestion()
{
    QFETCH(int, button);
    QFETCH(int, exitCode);

    WindowedBridge window(quietOptions());
    KVHytekEmulatorDialog &dialog = window.dialog;
    dialog.show();
    BoxAnswer answer;
    const int code = runEventLoop([&] {
        answer.answerNext(QMessageBox::StandardButton(button));
        dialog.findChild<QPushButton *>(QStringLiteral("btnClose"))->click();
        // With No the program runs on, and only the 5 s guard would end the loop. This 300 ms
        // timer ends it sooner with the same code 99, so the row still compares equal.
        if (exitCode == 99)
            QTimer::singleShot(300, [] { QCoreApplication::exit(99); });
    });
    QCOMPARE(code, exitCode);
    // The box's title and text are checked in both rows, so No and Yes are given to the same quit
    // question.
    QCOMPARE(answer.title, QStringLiteral("Quit"));
    QCOMPARE(answer.text, QStringLiteral("Are you sure you want to quit KV Serial to Quillotek?"));
}

void TestWindow::trayQuitEndsAtOnce()
{
    WindowedBridge window(quietOptions());
    KVHytekEmulatorDialog &dialog = window.dialog;
    dialog.show();
    // The tray's Quit asks nothing: the loop ends with 0 straight away, and no modal box is left
    // open once exec returns.
    const int code = runEventLoop([&] { trayAction(dialog, QStringLiteral("&Quit"))->trigger(); });
    QCOMPARE(code, 0);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
