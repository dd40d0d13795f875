#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

struct IdName
{
    int id = 0;
    QString name;

    bool operator==(const IdName &other) const { return id == other.id && name == other.name; }
};

// A list of (id, name) entries shown by a combo box, in the order they were set.
class IdNameListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // 0 for a row outside the list.
    int idAt(int row) const;
    // The row holding id, or -1.
    int rowOf(int id) const;
    void setEntries(const QList<IdName> &newEntries);
    const QList<IdName> &entries() const { return list; }

private:
    QList<IdName> list;
};

class CompetitionsListModel : public IdNameListModel
{
    Q_OBJECT

public:
    using IdNameListModel::IdNameListModel;
};

class SessionsListModel : public IdNameListModel
{
    Q_OBJECT

public:
    using IdNameListModel::IdNameListModel;
};
