/*
 * Serves (id, name) entries to a view as display text and maps rows to ids and back; setEntries
 * replaces the whole list inside a model reset.
 */
#include "database/idnamelistmodel.h"

int IdNameListModel::rowCount(const QModelIndex &) const
{
    return static_cast<int>(list.size());
}

QVariant IdNameListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || index.row() < 0 || index.row() >= list.size())
        return {};
    return list.at(index.row()).name;
}

int IdNameListModel::idAt(int row) const
{
    return row >= 0 && row < list.size() ? list.at(row).id : 0;
}

int IdNameListModel::rowOf(int id) const
{
    // A linear scan that returns the first match, so when ids repeat, the earlier row wins.
    for (int row = 0; row < list.size(); ++row) {
        if (list.at(row).id == id)
            return row;
    }
    return -1;
}

void IdNameListModel::setEntries(const QList<IdName> &newEntries)
{
    beginResetModel();
    list = newEntries;
    endResetModel();
}
