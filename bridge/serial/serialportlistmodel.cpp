/*
 * Keeps port names as a flat list model with display text only; the static helpers build the list
 * from the system's ports, sorted, and keep a vanished chosen port at its old row.
 */
#include "serial/serialportlistmodel.h"

#include "serial/portorder.h"
#include "serial/serialdevice.h"

SerialPortListModel::SerialPortListModel(QObject *parent) : QAbstractListModel(parent) {}

int SerialPortListModel::rowCount(const QModelIndex &) const
{
    return static_cast<int>(ports.size());
}

QVariant SerialPortListModel::data(const QModelIndex &index, int role) const
{
    // Any other role, or a row outside the list, gives an empty QVariant.
    if (role != Qt::DisplayRole || index.row() < 0 || index.row() >= ports.size())
        return {};
    return ports.at(index.row());
}

Qt::ItemFlags SerialPortListModel::flags(const QModelIndex &index) const
{
    // The root of a list model is no item; views and Qt's model checks expect no flags there.
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

void SerialPortListModel::setPorts(const QStringList &names)
{
    ports = names;
}

void SerialPortListModel::updatePorts(const QStringList &names)
{
    beginResetModel();
    ports = names;
    endResetModel();
}

QStringList SerialPortListModel::keepingChoice(const QStringList &reported, const QString &chosen,
                                               int chosenRow)
{
    QStringList names = reported;
    if (!chosen.isEmpty() && !names.contains(chosen))
        names.insert(qBound(0, chosenRow, int(names.size())), chosen);
    return names;
}

QString SerialPortListModel::portName(int row) const
{
    return row >= 0 && row < ports.size() ? ports.at(row) : QString();
}

QStringList SerialPortListModel::enumeratePorts()
{
    return sortedPortNames(systemSerialPortNames());
}
