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
    QString portName(int row) const;

    // The ports the system reports, in port-list order.
    static QStringList enumeratePorts();

private:
    QStringList ports;
};
