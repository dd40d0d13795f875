#pragma once

#include <QAbstractListModel>
#include <QStringList>

// The serial ports the operator can choose from, by the names the system reports.
class SerialPortListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit SerialPortListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Replaces the list without model signals: it is filled once, before a view sees it.
    void setPorts(const QStringList &names);
    // Replaces the list of a model that views show already (a model reset).
    void updatePorts(const QStringList &names);
    QStringList portNames() const { return ports; }
    QString portName(int row) const;

    // The list once the system's ports have changed: the ports it reports now, and the chosen
    // port at its row even while it is gone (a pulled USB adapter), so that the choice stays and
    // the line opens it again when it is back.
    static QStringList keepingChoice(const QStringList &reported, const QString &chosen,
                                     int chosenRow);

    // The ports the system reports, in port-list order.
    static QStringList enumeratePorts();

private:
    QStringList ports;
};
