#include "journal/journalwatcher.h"

#include "journal/journallog.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

JournalWatcher::JournalWatcher(const QString &path, QObject *parent)
    : QObject(parent), file(path), watcher(new QFileSystemWatcher(this)), settle(new QTimer(this))
{
    read();
    // The bridge's own appends come in bursts; by the end of one it has reported them.
    settle->setSingleShot(true);
    settle->setInterval(300);
    connect(settle, &QTimer::timeout, this, &JournalWatcher::fileChanged);
    const auto changedOnDisk = [this] {
        watch();
        settle->start();
    };
    connect(watcher, &QFileSystemWatcher::fileChanged, this, changedOnDisk);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, changedOnDisk);
    watch();
}

JournalWatcher::~JournalWatcher() = default;

void JournalWatcher::watch()
{
    // The file once it exists; until then its folder, to learn when it is made.
    const QFileInfo journal(file);
    if (journal.exists()) {
        if (!watcher->files().contains(journal.filePath()))
            watcher->addPath(journal.filePath());
    } else if (journal.dir().exists() && !watcher->directories().contains(journal.dir().path())) {
        watcher->addPath(journal.dir().path());
    }
}

qint64 JournalWatcher::size() const
{
    const QFileInfo journal(file);
    return journal.exists() ? journal.size() : 0;
}

void JournalWatcher::parse()
{
    ++readCount;
    const QFileInfo journal(file);
    cachedSize = journal.exists() ? journal.size() : -1;
    cachedModified = journal.exists() ? journal.lastModified() : QDateTime();
    cached = readResultsJournal(file);
}

void JournalWatcher::read()
{
    // Taken before reading: an append while it is read is counted again when it is reported,
    // rather than not at all.
    countedSize = size();
    parse();
    if (cached.status == JournalReading::Status::Unreadable)
        qCWarning(lcJournal).noquote()
            << "cannot tell what waits in the results journal:" << cached.error;
    waiting = cached.waitingCount();
}

const JournalReading &JournalWatcher::reading()
{
    const QFileInfo journal(file);
    const qint64 nowSize = journal.exists() ? journal.size() : -1;
    const QDateTime nowModified = journal.exists() ? journal.lastModified() : QDateTime();
    // The journal only grows, and an outcome record is appended like an entry: size and time
    // tell every change. The count is left to the reports: a body read here whose report is
    // still on its way must not be counted twice.
    if (nowSize != cachedSize || nowModified != cachedModified ||
        cached.status == JournalReading::Status::Unreadable)
        parse();
    return cached;
}

void JournalWatcher::bodyJournalled()
{
    // The body was appended before the bridge told of it: if nothing was appended since the last
    // reading, that reading counted it already.
    const qint64 now = size();
    const bool uncounted = now != countedSize;
    reportedSize = now;
    if (uncounted)
        ++waiting;
}

void JournalWatcher::reread()
{
    read();
}

void JournalWatcher::fileChanged()
{
    // The size the last report or reading saw: nothing but the bridge's own appends since.
    const qint64 now = size();
    if (now != reportedSize && now != countedSize) {
        read();
        Q_EMIT changed();
    }
}
