/*
 * Shows a map of address to record text, which it holds by pointer and does not own, as a flat
 * list. Row n is the map's nth key in ascending order, and the text is the record up to its first
 * ';', marked for addresses in the standby set. addServer keeps rows and map in step by taking the
 * row from lowerBound before it inserts.
 */
#include "discovery/serverslistmodel.h"

#include <iterator>

ServersListModel::ServersListModel(QObject *parent) : QAbstractListModel(parent) {}

void ServersListModel::setRecords(Records *newRecords)
{
    // A reset, since the new map may hold entirely different rows.
    beginResetModel();
    records = newRecords;
    endResetModel();
}

int ServersListModel::rowCount(const QModelIndex &) const
{
    return records ? static_cast<int>(records->size()) : 0;
}

QVariant ServersListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // keyAt steps from the map's start, so each lookup takes time linear in the row number.
    const quint32 address = keyAt(index.row());
    const QString name = recordFor(address).section(QLatin1Char(';'), 0, 0);
    return standbys.contains(address) ? tr("%1 (standby)").arg(name) : name;
}

void ServersListModel::setStandby(quint32 address, bool standby)
{
    // No change means no dataChanged; an address without a row still updates the set.
    if (standbys.contains(address) == standby)
        return;
    if (standby)
        standbys.insert(address);
    else
        standbys.remove(address);
    const int row = rowOf(address);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

Qt::ItemFlags ServersListModel::flags(const QModelIndex &index) const
{
    // The root of a list model is no item; views and Qt's model checks expect no flags there.
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

quint32 ServersListModel::keyAt(int row) const
{
    if (!records || row < 0 || row >= records->size())
        return 0;
    return std::next(records->constBegin(), row).key();
}

int ServersListModel::rowOf(quint32 address) const
{
    if (!records || !records->contains(address))
        return -1;
    return static_cast<int>(std::distance(records->constBegin(), records->constFind(address)));
}

QString ServersListModel::recordFor(quint32 address) const
{
    return records ? records->value(address) : QString();
}

void ServersListModel::addServer(quint32 address, const QString &record)
{
    if (!records)
        return;
    const auto at = records->lowerBound(address);
    // The distance to lowerBound is the row of a known address and also the row a new one takes:
    // with keys 10 and 30, adding 20 gives row 1.
    const int row = static_cast<int>(std::distance(records->begin(), at));
    if (at != records->end() && at.key() == address) {
        *at = record;
        Q_EMIT dataChanged(index(row), index(row));
        return;
    }
    beginInsertRows(QModelIndex(), row, row);
    records->insert(address, record);
    endInsertRows();
}
