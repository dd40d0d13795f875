#pragma once

#include "journal/journalreader.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

// The one watcher of the results journal in a running bridge: the status, the window's journal
// list and the status page all ask it, and none of them reads the file itself.
//
// Reading the journal means parsing all of it, on the line's thread: a meet's worth of bodies
// journalled one after another (a folder of results files at start) would hold up the line if
// every one were followed by a reading. So the waiting count follows what the bridge reports
// (bodyJournalled), and the file is read only when it grew beyond what the reports account for,
// that is when another program wrote to it (hytekbridge --resend-journal beside the service): the
// journal only grows, so its size tells. The entries themselves are read when someone asks for
// them and the file changed since they were last read.
class JournalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit JournalWatcher(const QString &path, QObject *parent = nullptr);
    ~JournalWatcher() override;

    QString path() const { return file; }

    // Entries not yet stored.
    int waitingCount() const { return waiting; }
    // The journal as it is now: read again only when the file changed since the last reading.
    const JournalReading &reading();

    // This process appended an entry and reported it. Not told as changed: whoever reported it
    // tells its own listeners.
    void bodyJournalled();
    // This process appended outcome records (a resend ended): they change what waits. Not told
    // as changed either.
    void reread();

    // How often the file has been read and parsed since start, for tests that show it is not
    // read for every body journalled.
    int readings() const { return readCount; }

Q_SIGNALS:
    // The journal changed other than by what this process reported: another program wrote to it.
    void changed();

private:
    // Reads the entries; read() also takes the waiting count from them.
    void parse();
    void read();
    void watch();
    void fileChanged();
    qint64 size() const;

    QString file;
    JournalReading cached;
    int waiting = 0;
    int readCount = 0;
    qint64 cachedSize = -1;   // at the last reading of the entries (-1: no file)
    QDateTime cachedModified; // the same
    qint64 countedSize = -1;  // at the last reading the count was taken from
    qint64 reportedSize = -1; // at the last body reported journalled
    QFileSystemWatcher *watcher = nullptr;
    QTimer *settle = nullptr;
};
