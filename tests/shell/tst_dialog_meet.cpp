// The dialog's competition and session lists, loaded from the demo meet on a real server, and the
// current ids that every request reads from them.

#include "core/bridgecore.h"
#include "database/databasesettings.h"
#include "shell/kvhytekemulatordialog.h"
#include "support/meetdbenv.h"
#include "support/windowedbridge.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

QStringList itemsOf(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

class TestDialogMeet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void listsAfterChoosingTheServer();
    void optionsSelectCompetitionAndSession();
    void unreachableServer();

private:
    BridgeOptions optionsFor(int port) const;
    MeetDbEnv env;
};

void TestDialogMeet::initTestCase()
{
    env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
}

BridgeOptions TestDialogMeet::optionsFor(int port) const
{
    BridgeOptions options;
    options.database.userName = env.user;
    options.database.password = env.password;
    options.database.databaseName = env.database;
    options.listSystemPorts = false;
    options.discovery = false; // no broadcasts from the machine's own network namespace
    options.databaseHost = env.host;
    options.databasePort = port;
    return options;
}

void TestDialogMeet::listsAfterChoosingTheServer()
{
    WindowedBridge window(optionsFor(env.port));
    KVHytekEmulatorDialog &dialog = window.dialog;
    auto *competitions = dialog.findChild<QComboBox *>(QStringLiteral("cmbCompetitions"));
    auto *sessions = dialog.findChild<QComboBox *>(QStringLiteral("cmbSessions"));
    auto *competitionLabel = dialog.findChild<QLabel *>(QStringLiteral("lblCompetition"));
    auto *sessionLabel = dialog.findChild<QLabel *>(QStringLiteral("lblSession"));

    // Newest start date first; the first becomes current, with all its sessions. The core loads
    // them away from the window, so they arrive once the event loop has run.
    QTRY_COMPARE(itemsOf(competitions), (QStringList{QStringLiteral("Rhine-Meuse Regional "
                                                                    "Championships 2025"),
                                                     QStringLiteral("Autumn Club Meet 2024"),
                                                     QStringLiteral("Spring Time Trials 2024 "
                                                                    "(cancelled)")}));
    QVERIFY(competitions->isEnabled() && competitionLabel->isEnabled());
    QCOMPARE(dialog.currentCompetitionId(), 2);
    QTRY_COMPARE(itemsOf(sessions),
                 (QStringList{QStringLiteral("<alle>"), QStringLiteral("Saturday morning"),
                              QStringLiteral("Saturday afternoon"), QStringLiteral("Sunday")}));
    QVERIFY(sessions->isEnabled() && sessionLabel->isEnabled());
    QCOMPARE(dialog.currentSessionId(), 0);

    sessions->setCurrentIndex(2);
    QCOMPARE(dialog.currentSessionId(), 5);

    // Another competition reloads the sessions and goes back to all of them.
    competitions->setCurrentIndex(1);
    QCOMPARE(dialog.currentCompetitionId(), 1);
    QTRY_COMPARE(itemsOf(sessions),
                 (QStringList{QStringLiteral("<alle>"), QStringLiteral("Afternoon programme"),
                              QStringLiteral("Evening programme")}));
    QCOMPARE(dialog.currentSessionId(), 0);

    // A competition without sessions still offers all sessions.
    competitions->setCurrentIndex(2);
    QCOMPARE(dialog.currentCompetitionId(), 3);
    QTRY_COMPARE(itemsOf(sessions), QStringList{QStringLiteral("<alle>")});
    QVERIFY(sessions->isEnabled());
    QCOMPARE(dialog.currentSessionId(), 0);
}

void TestDialogMeet::optionsSelectCompetitionAndSession()
{
    BridgeOptions options = optionsFor(env.port);
    options.competitionId = 1;
    options.sessionId = 2;
    WindowedBridge window(options);
    KVHytekEmulatorDialog &dialog = window.dialog;
    QTRY_COMPARE(dialog.currentCompetitionId(), 1);
    QTRY_COMPARE(dialog.currentSessionId(), 2);

    // Still so once the window is shown and the event loop has run, as in the program.
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(50);
    QCOMPARE(dialog.currentCompetitionId(), 1);
    QCOMPARE(dialog.currentSessionId(), 2);
}

void TestDialogMeet::unreachableServer()
{
    // Nothing listens on port 1: no competitions, both pairs disabled, both ids 0.
    WindowedBridge window(optionsFor(1));
    KVHytekEmulatorDialog &dialog = window.dialog;
    QSignalSpy loaded(window.core(), &BridgeCore::competitionsLoaded);
    QVERIFY(loaded.wait(10000));
    auto *competitions = dialog.findChild<QComboBox *>(QStringLiteral("cmbCompetitions"));
    auto *sessions = dialog.findChild<QComboBox *>(QStringLiteral("cmbSessions"));
    QCOMPARE(competitions->count(), 0);
    QVERIFY(!competitions->isEnabled());
    QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("lblCompetition"))->isEnabled());
    QVERIFY(!sessions->isEnabled());
    QCOMPARE(dialog.currentCompetitionId(), 0);
    QCOMPARE(dialog.currentSessionId(), 0);
}

QTEST_MAIN(TestDialogMeet)
#include "tst_dialog_meet.moc"
