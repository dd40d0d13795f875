#include "kvhytekemulatordialog.h"

#include "buildinfo.h"
#include "challenge.h"
#include "databasesettings.h"
#include "meetcatalog.h"
#include "serialcomthread.h"
#include "serverdiscovery.h"
#include "shelllog.h"
#include "ui_kvhytekemulatordialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTime>

namespace {
constexpr int kSerialBaudRate = 9600;
}

KVHytekEmulatorDialog::KVHytekEmulatorDialog(QWidget *parent)
    : KVHytekEmulatorDialog(BridgeOptions(), parent)
{
}

KVHytekEmulatorDialog::KVHytekEmulatorDialog(const BridgeOptions &options, QWidget *parent)
    : QDialog(parent), ui(new Ui::KVHytekEmulatorDialog)
{
    createActions();
    createTrayIcon();

    challengeExponent = drawChallengeExponent(QTime(0, 0, 0, 0).secsTo(QTime::currentTime()));
    commandLineChoice = options;

    ui->setupUi(this);
    ui->lblVersion->setText(tr("build: %1").arg(hytek::kBuildNumber));

    core = new BridgeCore(*this, options, challengeExponent, this);
    serialThread = core->serialLink();
    connect(serialThread, &SerialComThread::serial_port_opened, this,
            &KVHytekEmulatorDialog::onSerialPortOpened);
    dbSettings = &core->databaseSettings();

    connect(ui->btnMinimize, &QPushButton::clicked, this, &KVHytekEmulatorDialog::onMinimize);
    connect(ui->btnClose, &QPushButton::clicked, this, &KVHytekEmulatorDialog::onClose);
    connect(ui->cmbSerialPort, &QComboBox::currentIndexChanged, this,
            &KVHytekEmulatorDialog::onSerialPortChanged);
    connect(ui->cmbServers, &QComboBox::currentIndexChanged, this,
            &KVHytekEmulatorDialog::onServerChanged);
    connect(ui->cmbCompetitions, &QComboBox::currentIndexChanged, this,
            &KVHytekEmulatorDialog::onCompetitionChanged);
    connect(serialThread, &SerialComThread::new_packet, this,
            &KVHytekEmulatorDialog::onHytekCommand);

    // The first server to answer is selected, which switches the database to it.
    connect(&core->serverDiscovery(), &ServerDiscovery::serverAnswered, this, [this] {
        if (ui->cmbServers->currentIndex() < 0)
            ui->cmbServers->setCurrentIndex(0);
    });
    ui->cmbServers->setModel(&core->serverDiscovery().model());

    // The index signal is connected before the model is set, so a non-empty list selects and
    // opens its first port right here, without the operator.
    serialPortModel.setPorts(core->portNames());
    ui->cmbSerialPort->setModel(&serialPortModel);

    ui->cmbCompetitions->setModel(&competitionsModel);
    ui->cmbSessions->setModel(&sessionsModel);

    trayIcon->setVisible(true);
    setIcon();

    ui->lblCopyright->setText(
        QStringLiteral("© %1 Kavelin Timing").arg(QDate::currentDate().year()));

    discoverServers();

    if (!options.databaseHost.isEmpty()) {
        core->useDatabaseHost(options.databaseHost, options.databasePort);
        fillCompetitions();
    }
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
    core->discoverServers();
}

void KVHytekEmulatorDialog::processPendingDatagrams()
{
    core->serverDiscovery().processPendingDatagrams();
}

void KVHytekEmulatorDialog::onFreeSocket()
{
    core->serverDiscovery().onFreeSocket();
}

void KVHytekEmulatorDialog::onServerChanged(int index)
{
    if (!dbSettings || index < 0)
        return;
    if (core->useServer(core->serverDiscovery().model().keyAt(index)))
        fillCompetitions();
}

void KVHytekEmulatorDialog::onCompetitionChanged(int index)
{
    if (index >= 0)
        fillSessions();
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

void KVHytekEmulatorDialog::fillCompetitions()
{
    const QList<IdName> competitions = loadCompetitions(core->database());
    const bool any = !competitions.isEmpty();
    ui->lblCompetition->setEnabled(any);
    ui->cmbCompetitions->setEnabled(any);
    competitionsModel.setEntries(competitions);
    // Changing the index reloads the sessions through onCompetitionChanged; when it was 0
    // already no signal comes, so they are reloaded here in any case.
    ui->cmbCompetitions->setCurrentIndex(any ? 0 : -1);
    fillSessions();
    selectFromOptions(commandLineChoice);
}

void KVHytekEmulatorDialog::fillSessions()
{
    QList<IdName> sessions;
    const int row = ui->cmbCompetitions->currentIndex();
    const int competitionId = row < 0 ? 0 : competitionsModel.idAt(row);
    if (competitionId > 0) {
        sessions.append({0, tr("<alle>")});
        sessions += loadSessions(core->database(), competitionId);
        sessionsModel.setEntries(sessions);
    }
    const bool any = !sessions.isEmpty();
    ui->lblSession->setEnabled(any);
    ui->cmbSessions->setEnabled(any);
    ui->cmbSessions->setCurrentIndex(any ? 0 : -1);
}

void KVHytekEmulatorDialog::selectFromOptions(const BridgeOptions &options)
{
    if (options.competitionId != 0) {
        const int row = competitionsModel.rowOf(options.competitionId);
        if (row < 0)
            qCWarning(lcShell) << "competition" << options.competitionId << "is not in the list";
        else
            ui->cmbCompetitions->setCurrentIndex(row);
    }
    if (options.sessionId != 0) {
        const int row = sessionsModel.rowOf(options.sessionId);
        if (row < 0)
            qCWarning(lcShell) << "session" << options.sessionId << "is not in the list";
        else
            ui->cmbSessions->setCurrentIndex(row);
    }
}

// Each discovery round stops the relay it started itself, 5 s after starting it.
void KVHytekEmulatorDialog::onKillEchoferry() {}

void KVHytekEmulatorDialog::onSerialPortChanged(int index)
{
    if (!serialThread || index < 0 || index >= serialPortModel.rowCount())
        return;
    serialThread->openPort(serialPortModel.portName(index), kSerialBaudRate);
}

void KVHytekEmulatorDialog::onSerialPortOpened(bool open)
{
    ui->cmbSerialPort->setStyleSheet(open ? QString() : QStringLiteral("background-color: red;"));
}

void KVHytekEmulatorDialog::onHytekCommand(QByteArray command)
{
    if (const auto reply = core->replyTo(command))
        sendHytekReply(reply->code, reply->body, reply->withChecksum);
}

void KVHytekEmulatorDialog::sendHytekReply(const QString &code, const QString &body,
                                           bool withChecksum)
{
    if (!serialThread)
        return;
    core->sendReply(code, body, withChecksum);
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
}

void KVHytekEmulatorDialog::setIcon()
{
    trayIcon->setIcon(QIcon(QStringLiteral(":/images/icon")));
}

void KVHytekEmulatorDialog::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        restoreAction->trigger();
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
