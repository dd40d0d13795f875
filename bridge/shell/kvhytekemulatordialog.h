#pragma once

#include "bridgecore.h"
#include "bridgeoptions.h"
#include "idnamelistmodel.h"
#include "meetcontext.h"
#include "serialportlistmodel.h"

#include <QByteArray>
#include <QDialog>
#include <QSystemTrayIcon>

class DatabaseSettings;
class QAction;
class QMenu;
class SerialComThread;

namespace Ui {
class KVHytekEmulatorDialog;
}

// The bridge's one window. It owns the serial link, the models behind its combo boxes and the
// tray, and hands every packet from the line to the dispatcher; the work itself lives in the
// libraries it wires together.
class KVHytekEmulatorDialog : public QDialog, public MeetContext
{
    Q_OBJECT

public:
    explicit KVHytekEmulatorDialog(QWidget *parent = nullptr);
    explicit KVHytekEmulatorDialog(const BridgeOptions &options, QWidget *parent = nullptr);
    ~KVHytekEmulatorDialog() override;

    void setVisible(bool visible) override;

    int currentChallengeExponent() const { return challengeExponent; }

    // The operator's choice, read from the combo boxes for every request.
    int currentCompetitionId() const override;
    int currentSessionId() const override;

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
    void fillCompetitions();
    void fillSessions();
    // Selects the competition and session named on the command line, when the list has them.
    void selectFromOptions(const BridgeOptions &options);

    Ui::KVHytekEmulatorDialog *ui;
    int challengeExponent = 1;
    SerialPortListModel serialPortModel;
    CompetitionsListModel competitionsModel;
    SessionsListModel sessionsModel;
    DatabaseSettings *dbSettings = nullptr;
    QAction *restoreAction = nullptr;
    QAction *quitAction = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayIconMenu = nullptr;
    SerialComThread *serialThread = nullptr;

    // The work without widgets that the slots hand on to: the serial link (serialThread), the
    // database (dbSettings), the answers, the results intake and discovery with its server list.
    BridgeCore *core = nullptr;
    BridgeOptions commandLineChoice;
};
