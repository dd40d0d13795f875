// The port list as adapters come and go: the reported ports, and the chosen one kept at its row
// while it is gone; the model tells its views.

#include "serial/serialportlistmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// Checks how the port list keeps the operator's chosen port in place while its adapter is gone,
// and how an update is announced to views.
class TestSerialPortList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepingChoice_data();
    void keepingChoice();
    void updateTellsViews();
};

void TestSerialPortList::keepingChoice_data()
{
    QTest::addColumn<QStringList>("reported");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("list");
    const QStringList two{QStringLiteral("COM3"), QStringLiteral("COM10")};
    // keepingChoice returns the reported ports with the chosen one put back at its row when it is
    // missing; here it is reported, so the list is unchanged.
    QTest::newRow("an adapter arrives")
        << QStringList{QStringLiteral("COM3"), QStringLiteral("COM7"), QStringLiteral("COM10")}
        << QStringLiteral("COM10") << 1
        << QStringList{QStringLiteral("COM3"), QStringLiteral("COM7"), QStringLiteral("COM10")};
    // COM10 is missing, so it goes back in at row 1, after COM3.
    QTest::newRow("the chosen adapter is pulled")
        << QStringList{QStringLiteral("COM3")} << QStringLiteral("COM10") << 1 << two;
    // With nothing reported the chosen port is the only entry, even though its row is 1.
    QTest::newRow("all pulled") << QStringList() << QStringLiteral("COM10") << 1
                                << QStringList{QStringLiteral("COM10")};
    QTest::newRow("another one pulled")
        << QStringList{QStringLiteral("COM3")} << QStringLiteral("COM3") << 0
        << QStringList{QStringLiteral("COM3")};
    // With no choice, row -1, the reported list is returned as it is.
    QTest::newRow("nothing chosen") << two << QString() << -1 << two;
}

void TestSerialPortList::keepingChoice()
{
    QFETCH(QStringList, reported);
    QFETCH(QString, chosen);
    QFETCH(int, row);
    QFETCH(QStringList, list);
    QCOMPARE(SerialPortListModel::keepingChoice(reported, chosen, row), list);
}

void TestSerialPortList::updateTellsViews()
{
    SerialPortListModel model;
    // The tester watches the model's signals and contents for the whole test and reports any
    // inconsistency as a QtTest failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setPorts({QStringLiteral("COM3")});
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.updatePorts({QStringLiteral("COM3"), QStringLiteral("COM12")});
    // updatePorts announces the new list to views with exactly one model reset.
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.portName(1), QStringLiteral("COM12"));
    QCOMPARE(model.portNames(), (QStringList{QStringLiteral("COM3"), QStringLiteral("COM12")}));
}

QTEST_GUILESS_MAIN(TestSerialPortList)
#include "tst_serialportlist.moc"
