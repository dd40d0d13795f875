// The bridge dialog under the offscreen platform: its form as the operator sees it, the port
// colour, and the packets it answers through a real pseudo-terminal.

#include "discovery/challenge.h"
#include "serial/serialcomthread.h"
#include "shell/kvhytekemulatordialog.h"
#include "support/hytekbytes.h"
#include "support/ptypair.h"
#include "support/windowedbridge.h"

#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

// The tests never open the machine's own serial devices: only the ports they name.
BridgeOptions quietOptions(const QString &port = QString())
{
    // With system ports left unlisted, the serial list holds only firstPort. An empty port gives a
    // list with no named port.
    BridgeOptions options;
    options.listSystemPorts = false;
    options.discovery = false; // no broadcasts from the machine's own network namespace
    options.firstPort = port;
    return options;
}

} // namespace

class TestDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formLayout_data();
    void formLayout();
    void formTexts();
    void fixedSizeAndScreenshot();
    void portColour();
    void answersOnTheLine();
    void challengeExponentRange();
};

// Each row gives one widget's object name, its expected grid cell and column span, and whether it
// starts enabled. Every row span is expected to be 1.
void TestDialog::formLayout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("columnSpan");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("server label") << "lblDatabase" << 0 << 1 << 1 << true;
    QTest::newRow("server list") << "cmbServers" << 0 << 2 << 1 << true;
    QTest::newRow("competition label") << "lblCompetition" << 1 << 1 << 1 << false;
    QTest::newRow("competition list") << "cmbCompetitions" << 1 << 2 << 1 << false;
    QTest::newRow("session label") << "lblSession" << 3 << 1 << 1 << false;
    QTest::newRow("session list") << "cmbSessions" << 3 << 2 << 1 << false;
    QTest::newRow("serial label") << "lblSerialPort" << 4 << 1 << 1 << true;
    QTest::newRow("serial list") << "cmbSerialPort" << 4 << 2 << 1 << true;
    QTest::newRow("build label") << "lblVersion" << 8 << 1 << 2 << true;
}

void TestDialog::formLayout()
{
    QFETCH(QString, name);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, columnSpan);
    QFETCH(bool, enabled);

    WindowedBridge window(quietOptions());
    KVHytekEmulatorDialog &dialog = window.dialog;
    auto *grid = dialog.findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QVERIFY(grid);
    // The grid must keep spacing 6 and margins of 11 on every side.
    QCOMPARE(grid->spacing(), 6);
    QCOMPARE(grid->contentsMargins(), QMargins(11, 11, 11, 11));

    auto *widget = dialog.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    int r = -1, c = -1, rs = -1, cs = -1;
    // For a widget that is not in the grid, indexOf gives -1, the outputs are expected to stay at
    // -1, and the row then fails at the first compare.
    grid->getItemPosition(grid->indexOf(widget), &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rs, 1);
    QCOMPARE(cs, columnSpan);
    QCOMPARE(widget->isEnabled(), enabled);
    // Only the combo boxes, whose names start with "cmb", must grow horizontally.
    if (name.startsWith(QLatin1String("cmb")))
        QCOMPARE(widget->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

void TestDialog::formTexts()
{
    WindowedBridge window(quietOptions());
    KVHytekEmulatorDialog &dialog = window.dialog;
    // Looks the name up as a label first and then as a push button.
    const auto text = [&](const char *name) {
        if (auto *label = dialog.findChild<QLabel *>(QLatin1String(name)))
            return label->text();
        return dialog.findChild<QPushButton *>(QLatin1String(name))->text();
    };
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Kavelin - Hytek"));
    QCOMPARE(text("lblDatabase"), QStringLiteral("Server:"));
    QCOMPARE(text("lblSerialPort"), QStringLiteral("Serial COM:"));
    QCOMPARE(text("lblCompetition"), QStringLiteral("Competition:"));
    QCOMPARE(text("lblSession"), QStringLiteral("Session:"));
    QCOMPARE(text("btnMinimize"), QStringLiteral("Minimise"));
    QCOMPARE(text("btnClose"), QStringLiteral("Quit"));
    QCOMPARE(text("btnAboutQt"), QStringLiteral("About Qt..."));
    QCOMPARE(text("lblVersion"), QStringLiteral("build: 201508121"));
    QVERIFY(text("lblCopyright").contains(QString::number(QDate::currentDate().year())));

    // A language change runs only the form's own texts again.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&dialog, &change);
    QCOMPARE(text("lblVersion"), QStringLiteral("Build"));
    QVERIFY(text("lblCopyright").contains(QLatin1String("2012")));

    for (const char *button : {"btnMinimize", "btnClose", "btnAboutQt"})
        QVERIFY2(!dialog.findChild<QPushButton *>(QLatin1String(button))->icon().isNull(), button);
}

void TestDialog::fixedSizeAndScreenshot()
{
    WindowedBridge window(quietOptions());
    KVHytekEmulatorDialog &dialog = window.dialog;
    // The frameless flag is set before show, and after the resize check it must still be set.
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.size(), QSize(503, 314));
    QCOMPARE(dialog.minimumSize(), QSize(503, 314));
    QCOMPARE(dialog.maximumSize(), QSize(503, 314));
    // Minimum and maximum size are equal, so the requested 800×600 is ignored.
    dialog.resize(800, 600);
    QCOMPARE(dialog.size(), QSize(503, 314));
    QCOMPARE(dialog.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
    QCOMPARE(
        dialog.styleSheet(),
        QStringLiteral("#KVHytekEmulatorDialog\n{\n\tbackground-image: url(:/images/body);\n}"));

    // The background image matches the dialog's fixed size exactly.
    const QImage body(QStringLiteral(":/images/body"));
    QCOMPARE(body.size(), QSize(503, 314));
    QCOMPARE(body.depth(), 32);
    QCOMPARE(QImage(QStringLiteral(":/images/icon")).size(), QSize(32, 32));
    QCOMPARE(QImage(QStringLiteral(":/icons/minimize")).size(), QSize(16, 16));
    QCOMPARE(QImage(QStringLiteral(":/icons/cancel")).size(), QSize(16, 16));
    QCOMPARE(QImage(QStringLiteral(":/icons/qt")).size(), QSize(64, 64));

    // For a person to look at: the dialog as it is drawn.
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/dialog.png");
    QVERIFY(dialog.grab().save(path));
    qInfo("screenshot written to %s", qPrintable(path));
}

void TestDialog::portColour()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");

    // A device that does not exist is still shown as the chosen port, and failing to open it turns
    // the list red.
    const BridgeOptions options = quietOptions(QStringLiteral("/dev/no-such-serial-port"));
    WindowedBridge window(options);
    KVHytekEmulatorDialog &dialog = window.dialog;
    auto *ports = dialog.findChild<QComboBox *>(QStringLiteral("cmbSerialPort"));
    QCOMPARE(ports->currentText(), options.firstPort);
    QCOMPARE(ports->styleSheet(), QStringLiteral("background-color: red;"));

    auto *link = window.core()->findChild<SerialComThread *>();
    QVERIFY(link);
    // Opening the port directly on the serial thread, with the pseudo-terminal's slave and 9600
    // baud, must clear the red.
    link->openPort(pty.slaveName(), 9600);
    QCOMPARE(ports->styleSheet(), QString());
}

void TestDialog::answersOnTheLine()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");

    // With the slave as the only port, it is entry 0 and opens at start-up, so the list is not
    // red.
    WindowedBridge window(quietOptions(pty.slaveName()));
    KVHytekEmulatorDialog &dialog = window.dialog;
    auto *ports = dialog.findChild<QComboBox *>(QStringLiteral("cmbSerialPort"));
    QCOMPARE(ports->currentIndex(), 0);
    QCOMPARE(ports->styleSheet(), QString());

    // The three requests together must bring back only the who-I-am packet and one HMM reply
    // carrying the version. The 200 ms drain checks that nothing else follows.
    QVERIFY(pty.write(kWhoAreYou + request("whm", {}) + request("HFL", {})));
    QByteArray got = pty.readPackets(2);
    got += pty.drain(200);
    QCOMPARE(got, kWhoIAm + reply("HMM", "Kavelin version 201508121", true));
}

void TestDialog::challengeExponentRange()
{
    // Every second of the day gives an exponent from 1 to 6, the same one each time, and over a
    // day all six occur.
    QSet<int> seen;
    // Tries all 86400 seconds of a day.
    for (int second = 0; second < 24 * 3600; ++second) {
        const int exponent = drawChallengeExponent(second);
        QVERIFY(exponent >= 1 && exponent <= 6);
        seen.insert(exponent);
    }
    QCOMPARE(seen.size(), 6);
    // The same second must give the same exponent each time it is drawn.
    QCOMPARE(drawChallengeExponent(51000), drawChallengeExponent(51000));

    WindowedBridge window(quietOptions());
    KVHytekEmulatorDialog &dialog = window.dialog;
    // The exponent the dialog holds must also lie between 1 and 6.
    QVERIFY(dialog.currentChallengeExponent() >= 1 && dialog.currentChallengeExponent() <= 6);
}

QTEST_MAIN(TestDialog)
#include "tst_dialog.moc"
