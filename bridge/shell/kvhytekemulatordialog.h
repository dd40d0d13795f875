#pragma once

#include "core/bridgeoptions.h"
#include "core/bridgestatus.h"
#include "database/idnamelistmodel.h"
#include "serial/serialportlistmodel.h"

#include <QByteArray>
#include <QDialog>
#include <QSystemTrayIcon>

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
    explicit KVHytekEmulatorDialog(QWidget *parent = nullptr);
    explicit KVHytekEmulatorDialog(const BridgeOptions &options, QWidget *parent = nullptr);
    ~KVHytekEmulatorDialog() override;

    void setVisible(bool visible) override;

    int currentChallengeExponent() const { return challengeExponent; }

    // The operator's choice as the combo boxes show it.
    int currentCompetitionId() const;
    int currentSessionId() const;

    // For the other views of the same bridge (the status page).
    BridgeCore &bridgeCore() const { return *core; }
    StatusTracker &status() const { return *statusTracker; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void on_btnAboutQt_clicked();
    void setIcon();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void showMessage(QString strMessage);
    void messageClicked();
    void onClose();
    void onMinimize();
    // processPendingDatagrams, onFreeSocket, onSerialPortChanged, onServerChanged,
    // onCompetitionChanged, onHytekCommand and onKillEchoferry only hand the event on to the core,
    // which reads the line and the discovery socket itself.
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
    void sendHytekReply(const QString &code, const QString &body, bool withChecksum);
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
