// Pictures of the window as the X11 platform draws it (under Xvfb) and of its tray menu, kept
// in the build tree for a person to look at.

#include "shell/kvhytekemulatordialog.h"

#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

class TestScreenshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void dialogAndTrayMenu();

private:
    QDir artefacts;
};

void TestScreenshots::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs the X11 platform (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    artefacts = QDir(QCoreApplication::applicationDirPath());
    QVERIFY(artefacts.mkpath(QStringLiteral("screenshots")));
    QVERIFY(artefacts.cd(QStringLiteral("screenshots")));
}

void TestScreenshots::dialogAndTrayMenu()
{
    BridgeOptions options;
    options.listSystemPorts = false;
    options.discovery = false; // no broadcasts from the machine's own network namespace
    options.firstPort = QStringLiteral("/dev/no-such-serial-port");
    KVHytekEmulatorDialog dialog(options);
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(200);
    QCOMPARE(dialog.size(), QSize(503, 314));
    const QImage window = dialog.grab().toImage();
    QCOMPARE(window.size(), QSize(503, 314));
    QVERIFY(window.save(artefacts.filePath(QStringLiteral("dialog-xcb.png"))));

    // Xvfb has no system tray to click; the menu is popped up where the tray would show it.
    QMenu *menu = dialog.findChild<QSystemTrayIcon *>()->contextMenu();
    dialog.hide();
    menu->popup(QPoint(520, 40));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QTest::qWait(200);
    QVERIFY(menu->grab().save(artefacts.filePath(QStringLiteral("tray-menu-xcb.png"))));
    menu->hide();
    qInfo("screenshots in %s", qPrintable(artefacts.absolutePath()));
}

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
