#include "shell/kvhytekemulatordialog.h"

#include "core/bridge.h"
#include "core/bridgecore.h"
#include "core/statustracker.h"
#include "protocol/buildinfo.h"
#include "shell/journaldialog.h"
#include "shell/statuspanel.h"
#include "ui_kvhytekemulatordialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>

KVHytekEmulatorDialog::KVHytekEmulatorDialog(Bridge &bridge, QWidget *parent)
    : QDialog(parent), ui(new Ui::KVHytekEmulatorDialog), core(&bridge.core()),
      statusTracker(&bridge.status())
{
    createActions();
    createTrayIcon();

    ui->setupUi(this);
    ui->lblVersion->setText(tr("build: %1").arg(hytek::kBuildNumber));

    challengeExponent = core->challengeExponent();

    connect(ui->btnMinimize, &QPushButton::clicked, this, &KVHytekEmulatorDialog::onMinimize);
    connect(ui->btnClose, &QPushButton::clicked, this, &KVHytekEmulatorDialog::onClose);
    connect(ui->cmbSerialPort, &QComboBox::currentIndexChanged, this,
            &KVHytekEmulatorDialog::onSerialPortChanged);
    // activated, not currentIndexChanged: the list selects its first row by itself when it fills
    // and moves its selection when rows arrive above it, and neither is the operator's choice.
    // Only a pick in the list (mouse, keys, wheel) switches the meet database.
    connect(ui->cmbServers, &QComboBox::activated, this, &KVHytekEmulatorDialog::onServerChanged);
    connect(ui->cmbCompetitions, &QComboBox::currentIndexChanged, this,
            &KVHytekEmulatorDialog::onCompetitionChanged);
    connect(ui->cmbSessions, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            core->chooseSession(sessionsModel.idAt(index));
    });

    connect(core, &BridgeCore::lineStateChanged, this,
            [this](const QString &, bool open) { onSerialPortOpened(open); });
    connect(core, &BridgeCore::serverChosen, this, [this](int row, const QString &host) {
        const QSignalBlocker quiet(ui->cmbServers);
        // A server named on the command line is in no row of the list: the list shows its name
        // while no row is current, which also keeps the list from selecting its first row by
        // itself once discovery fills it.
        ui->cmbServers->setPlaceholderText(row < 0 ? host : QString());
        ui->cmbServers->setCurrentIndex(row);
    });
    connect(core, &BridgeCore::competitionsLoaded, this, &KVHytekEmulatorDialog::fillCompetitions);
    connect(core, &BridgeCore::sessionsLoaded, this, &KVHytekEmulatorDialog::fillSessions);

    // The lists show what the core offers; filling them is no choice of the operator's. The
    // first port is the one the core opens at start.
    {
        const QSignalBlocker quiet(ui->cmbServers);
        ui->cmbServers->setModel(core->serverList());
    }
    {
        const QSignalBlocker quiet(ui->cmbSerialPort);
        serialPortModel.setPorts(core->portNames());
        ui->cmbSerialPort->setModel(&serialPortModel);
    }
    ui->cmbCompetitions->setModel(&competitionsModel);
    ui->cmbSessions->setModel(&sessionsModel);

    trayIcon->setVisible(true);
    setIcon();

    ui->lblCopyright->setText(
        QStringLiteral("© %1 Kavelin Timing").arg(QDate::currentDate().year()));
    createStatusView();
}

KVHytekEmulatorDialog::~KVHytekEmulatorDialog()
{
    delete ui;
    // The combo boxes hold pointers to the member models; detach them before the members go.
    const auto combos = findChildren<QComboBox *>();
    for (QComboBox *combo : combos)
        combo->blockSignals(true);
}

void KVHytekEmulatorDialog::keyPressEvent(QKeyEvent *event)
{
    QDialog::keyPressEvent(event);
    if (event->key() == Qt::Key_F5)
        discoverServers();
}

void KVHytekEmulatorDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

void KVHytekEmulatorDialog::discoverServers()
{
    // F5: a new discovery round, and the timing software's input files written anew.
    core->discoverServers();
    core->refreshFiles();
}

void KVHytekEmulatorDialog::processPendingDatagrams()
{
    core->processPendingDatagrams();
}

void KVHytekEmulatorDialog::onFreeSocket()
{
    core->freeDiscoverySocket();
}

void KVHytekEmulatorDialog::onServerChanged(int index)
{
    core->chooseServerAt(index);
}

void KVHytekEmulatorDialog::onCompetitionChanged(int index)
{
    if (index >= 0)
        core->chooseCompetition(competitionsModel.idAt(index));
}

int KVHytekEmulatorDialog::currentCompetitionId() const
{
    const int row = ui->cmbCompetitions->currentIndex();
    return row < 0 ? 0 : competitionsModel.idAt(row);
}

int KVHytekEmulatorDialog::currentSessionId() const
{
    const int row = ui->cmbSessions->currentIndex();
    return row < 0 ? 0 : sessionsModel.idAt(row);
}

void KVHytekEmulatorDialog::fillCompetitions(const QList<IdName> &competitions, int chosenId)
{
    const bool any = !competitions.isEmpty();
    ui->lblCompetition->setEnabled(any);
    ui->cmbCompetitions->setEnabled(any);
    const QSignalBlocker quiet(ui->cmbCompetitions);
    competitionsModel.setEntries(competitions);
    ui->cmbCompetitions->setCurrentIndex(any ? competitionsModel.rowOf(chosenId) : -1);
}

void KVHytekEmulatorDialog::fillSessions(const QList<IdName> &sessions, int chosenId)
{
    const bool any = !sessions.isEmpty();
    const QSignalBlocker quiet(ui->cmbSessions);
    // Without a competition the list keeps its entries, greyed out and with none current.
    if (any)
        sessionsModel.setEntries(sessions);
    ui->lblSession->setEnabled(any);
    ui->cmbSessions->setEnabled(any);
    ui->cmbSessions->setCurrentIndex(any ? sessionsModel.rowOf(chosenId) : -1);
}

void KVHytekEmulatorDialog::createStatusView()
{
    statusPanel = new StatusPanel(this);
    // In the free rows between the lists and the copyright line.
    ui->gridLayout->addWidget(statusPanel, 6, 1, 1, 2);
    connect(statusTracker, &StatusTracker::statusChanged, this, &KVHytekEmulatorDialog::showStatus);
    connect(statusPanel, &StatusPanel::journalRequested, this, &KVHytekEmulatorDialog::openJournal);

    journalAction = new QAction(tr("Results &journal..."), this);
    connect(journalAction, &QAction::triggered, this, &KVHytekEmulatorDialog::openJournal);
    // After Restore, ahead of the separator that keeps Quit apart.
    trayIconMenu->insertAction(trayIconMenu->actions().value(1), journalAction);
    showStatus(statusTracker->status());
}

void KVHytekEmulatorDialog::showStatus(const BridgeStatus &status)
{
    statusPanel->showStatus(status);
    trayIcon->setToolTip(status.summary());

    // The mark on the tray icon: red while the line, the database or a folder is down, amber
    // while results wait in the journal.
    const bool down = status.lineLevel() == BridgeStatus::Level::Problem ||
                      status.databaseLevel() == BridgeStatus::Level::Problem ||
                      status.filesLevel() == BridgeStatus::Level::Problem;
    const bool warning = down || status.journalWaiting > 0;
    if (trayIcon->property("warning").toBool() == warning &&
        trayIcon->property("problem").toBool() == down && !trayIcon->icon().isNull())
        return;
    trayIcon->setProperty("warning", warning);
    trayIcon->setProperty("problem", down);
    QPixmap icon(QStringLiteral(":/images/icon"));
    if (warning) {
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF mark(icon.width() * 0.42, icon.height() * 0.42, icon.width() * 0.58,
                          icon.height() * 0.58);
        QPainterPath triangle;
        triangle.moveTo(mark.center().x(), mark.top());
        triangle.lineTo(mark.right(), mark.bottom());
        triangle.lineTo(mark.left(), mark.bottom());
        triangle.closeSubpath();
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(down ? QColor(0xd0, 0x10, 0x20) : QColor(0xf0, 0xa0, 0x00));
        painter.drawPath(triangle);
        QFont bold = painter.font();
        bold.setBold(true);
        bold.setPixelSize(int(mark.height() * 0.7));
        painter.setFont(bold);
        painter.setPen(down ? Qt::white : Qt::black);
        painter.drawText(mark.adjusted(0, mark.height() * 0.2, 0, 0), Qt::AlignCenter,
                         QStringLiteral("!"));
    }
    trayIcon->setIcon(QIcon(icon));
}

void KVHytekEmulatorDialog::openJournal()
{
    if (!journalDialog)
        journalDialog = new JournalDialog(*core, this);
    journalDialog->reload();
    journalDialog->show();
    journalDialog->raise();
    journalDialog->activateWindow();
}

// Each discovery round stops the relay it started itself, 5 s after starting it.
void KVHytekEmulatorDialog::onKillEchoferry() {}

void KVHytekEmulatorDialog::onSerialPortChanged(int index)
{
    if (index < 0 || index >= serialPortModel.rowCount())
        return;
    core->openPort(serialPortModel.portName(index));
}

void KVHytekEmulatorDialog::refreshPorts()
{
    const int row = ui->cmbSerialPort->currentIndex();
    const QString chosen = serialPortModel.portName(row);
    const QStringList ports = SerialPortListModel::keepingChoice(core->portNames(), chosen, row);
    if (ports == serialPortModel.portNames())
        return;
    // The list's new rows are no choice of the operator's: the open port stays as it is.
    const QSignalBlocker quiet(ui->cmbSerialPort);
    serialPortModel.updatePorts(ports);
    ui->cmbSerialPort->setCurrentIndex(ports.indexOf(chosen));
}

void KVHytekEmulatorDialog::onSerialPortOpened(bool open)
{
    ui->cmbSerialPort->setStyleSheet(open ? QString() : QStringLiteral("background-color: red;"));
}

void KVHytekEmulatorDialog::onHytekCommand(QByteArray command)
{
    core->handlePacket(command);
}

// Tray and window behaviour. The window is frameless, so the tray menu is the only way back once
// it is hidden, and hiding it never stops the bridge.

void KVHytekEmulatorDialog::createActions()
{
    restoreAction = new QAction(tr("&Restore"), this);
    connect(restoreAction, &QAction::triggered, this, &QWidget::showNormal);

    quitAction = new QAction(tr("&Quit"), this);
    // exit, not quit: Qt 6's quit first asks every window to close, and this window answers a
    // close request by hiding to the tray, which would cancel the quit.
    connect(quitAction, &QAction::triggered, qApp, [] { QCoreApplication::exit(0); });
}

void KVHytekEmulatorDialog::createTrayIcon()
{
    trayIconMenu = new QMenu(this);
    trayIconMenu->addAction(restoreAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setContextMenu(trayIconMenu);
    // Set before the icon is made visible, which Qt otherwise warns about.
    trayIcon->setIcon(QIcon(QStringLiteral(":/images/icon")));
    // A click or double click on the icon brings the window back, as every tray program does.
    connect(trayIcon, &QSystemTrayIcon::activated, this, &KVHytekEmulatorDialog::iconActivated);
}

void KVHytekEmulatorDialog::setIcon()
{
    trayIcon->setIcon(QIcon(QStringLiteral(":/images/icon")));
}

void KVHytekEmulatorDialog::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        restoreAction->trigger();
        raise();
        activateWindow();
    }
}

void KVHytekEmulatorDialog::showMessage(QString strMessage)
{
    trayIcon->showMessage(tr("Kavelin  - Hytek"), strMessage, QSystemTrayIcon::Information, 2000);
}

void KVHytekEmulatorDialog::messageClicked() {}

void KVHytekEmulatorDialog::onClose()
{
    const auto answer = QMessageBox::question(
        this, tr("Quit"), tr("Are you sure you want to quit KV Serial to Quillotek?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer == QMessageBox::Yes)
        quitAction->trigger();
}

void KVHytekEmulatorDialog::onMinimize()
{
    setVisible(false);
}

void KVHytekEmulatorDialog::on_btnAboutQt_clicked()
{
    QMessageBox::aboutQt(this, tr("Over Qt"));
}

void KVHytekEmulatorDialog::setVisible(bool visible)
{
    if (restoreAction)
        restoreAction->setEnabled(isMaximized() || !visible);
    QDialog::setVisible(visible);
}

void KVHytekEmulatorDialog::closeEvent(QCloseEvent *event)
{
    if (trayIcon->isVisible()) {
        QMessageBox::information(this, tr("Systray"),
                                 tr("The program will keep running in the system tray. To "
                                    "terminate the program, choose <b>Quit</b> in the context "
                                    "menu of the system tray entry."));
        hide();
        event->ignore();
    }
}
