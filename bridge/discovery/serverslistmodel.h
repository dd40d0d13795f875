#pragma once

#include <QAbstractListModel>
#include <QMap>
#include <QSet>
#include <QString>

// The discovered database servers, one row per IPv4 address in ascending numeric order, showing
// each server's display name, and "(standby)" beside a server in recovery, which answers reads
// only. The records live in a map that the model does not own.
class ServersListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using Records = QMap<quint32, QString>;

    explicit ServersListModel(QObject *parent = nullptr);

    void setRecords(Records *records);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // 0 for a row outside the list.
    quint32 keyAt(int row) const;
    // The row of the address, or -1.
    int rowOf(quint32 address) const;
    // The empty text when there is no record for the address.
    QString recordFor(quint32 address) const;
    // Inserts the record where its address sorts, or replaces the record of a known address;
    // either way the views hear of exactly that row, so a selected server stays selected.
    void addServer(quint32 address, const QString &record);
    // The server is a standby (in recovery), as it said when asked.
    void setStandby(quint32 address, bool standby);
    bool isStandby(quint32 address) const { return standbys.contains(address); }

private:
    Records *records = nullptr;
    QSet<quint32> standbys;
};
