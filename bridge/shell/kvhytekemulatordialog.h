#pragma once

#include "core/bridgestatus.h"
#include "database/idnamelistmodel.h"
#include "serial/serialportlistmodel.h"

#include <QByteArray>
#include <QDialog>
#include <QSystemTrayIcon>

class Bridge;
class BridgeCore;
class JournalDialog;
class QAction;
class QMenu;
class StatusPanel;
class StatusTracker;

namespace Ui {
class KVHytekEmulatorDialog;
}

// The bridge's one window: a view of the bridge core. It shows the core's line, servers,
// competitions and sessions in its combo boxes, hands the operator's choices to the core, and
// hides to the tray; the core does the work.
class KVHytekEmulatorDialog : public QDialog
{
    Q_OBJECT

public:
    // A view of the bridge: it shows what the bridge tells and hands it the operator's choices;
    // building it starts nothing.
    explicit KVHytekEmulatorDialog(Bridge &bridge, QWidget *parent = nullptr);
    ~KVHytekEmulatorDialog() override;

    void setVisible(bool visible) override;

    int currentChallengeExponent() const { return challengeExponent; }

    // Reads the system's serial ports again (a USB adapter plugged in or pulled); the chosen port
    // stays chosen, and nothing is opened or closed.
    void refreshPorts();

    // The operator's choice as the combo boxes show it.
    int currentCompetitionId() const;
    int currentSessionId() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    // The window's slots under the names its slot table has always had. showMessage,
    // messageClicked, processPendingDatagrams, onFreeSocket, onHytekCommand and onKillEchoferry
    // are connected to nothing now that the core reads the line and the discovery socket itself;
    // they stay for that table, and only hand the event on.
    void on_btnAboutQt_clicked();
    void setIcon();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void showMessage(QString strMessage);
    void messageClicked();
    void onClose();
    void onMinimize();
    void processPendingDatagrams();
    void onFreeSocket();
    void onSerialPortChanged(int index);
    void onServerChanged(int index);
    void onCompetitionChanged(int index);
    void onHytekCommand(QByteArray command);
    void onSerialPortOpened(bool open);
    void onKillEchoferry();

private:
    void createActions();
    void createTrayIcon();
    void discoverServers();
    // Show the lists as the core loaded them, with its choice current.
    void fillCompetitions(const QList<IdName> &competitions, int chosenId);
    void fillSessions(const QList<IdName> &sessions, int chosenId);
    // The status block, the tray's tooltip and its warning mark.
    void createStatusView();
    void showStatus(const BridgeStatus &status);
    void openJournal();

    Ui::KVHytekEmulatorDialog *ui;
    int challengeExponent = 1;
    SerialPortListModel serialPortModel;
    CompetitionsListModel competitionsModel;
    SessionsListModel sessionsModel;
    QAction *restoreAction = nullptr;
    QAction *quitAction = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayIconMenu = nullptr;
    BridgeCore *core = nullptr;
    StatusTracker *statusTracker = nullptr;
    StatusPanel *statusPanel = nullptr;
    JournalDialog *journalDialog = nullptr;
    QAction *journalAction = nullptr;
};
