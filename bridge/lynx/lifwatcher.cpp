#include "lynx/lifwatcher.h"

#include "lynx/lynxlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

using namespace std::chrono_literals;

constexpr auto kDefaultPollInterval = 2s;

// A heat's results are a few kilobytes; a file far larger is not one, and is not read into
// memory.
constexpr qint64 kMaxLifBytes = 16 * 1024 * 1024;

bool isLifName(const QString &name)
{
    return name.endsWith(QLatin1String(".lif"), Qt::CaseInsensitive);
}

} // namespace

LifWatcher::LifWatcher(const QString &folder, QObject *parent)
    : QObject(parent), watchedFolder(folder)
{
    clock.start();
    pollTimer.setInterval(kDefaultPollInterval);
    settleTimer.setSingleShot(true);
    // Precise, so that a settled file is not missed by a timer that fires a little early.
    settleTimer.setTimerType(Qt::PreciseTimer);
    // A burst of notifications while a file is being written becomes one reading of the folder.
    notifiedTimer.setSingleShot(true);
    notifiedTimer.setInterval(0);

    connect(&pollTimer, &QTimer::timeout, this, &LifWatcher::scanNow);
    connect(&settleTimer, &QTimer::timeout, this, &LifWatcher::scanNow);
    connect(&notifiedTimer, &QTimer::timeout, this, &LifWatcher::scanNow);
    connect(&notifier, &QFileSystemWatcher::directoryChanged, this, &LifWatcher::scanSoon);
    connect(&notifier, &QFileSystemWatcher::fileChanged, this, &LifWatcher::scanSoon);
}

void LifWatcher::setPollInterval(std::chrono::milliseconds interval)
{
    pollTimer.setInterval(interval);
}

std::chrono::milliseconds LifWatcher::pollInterval() const
{
    return pollTimer.intervalAsDuration();
}

void LifWatcher::start()
{
    running = true;
    paused = false;
    pollTimer.start();
    if (!files.isEmpty())
        notifier.addPaths(files.keys());
    scanNow();
}

void LifWatcher::pause()
{
    paused = true;
    pollTimer.stop();
    settleTimer.stop();
    notifiedTimer.stop();
}

void LifWatcher::resume()
{
    for (TrackedFile &file : files)
        file.reported.reset();
    paused = false;
    if (running)
        pollTimer.start();
    scanNow();
}

void LifWatcher::scanSoon()
{
    if (running && !paused)
        notifiedTimer.start();
}

QString LifWatcher::currentProblem() const
{
    const QFileInfo info(watchedFolder);
    if (!info.exists())
        return QStringLiteral("the folder does not exist");
    if (!info.isDir())
        return QStringLiteral("it is no folder");
    if (!info.isReadable())
        return QStringLiteral("the folder cannot be read");
    return QString();
}

void LifWatcher::setProblem(const QString &newProblem)
{
    if (newProblem == problem)
        return;
    problem = newProblem;
    if (problem.isEmpty()) {
        qCInfo(lcLynx).noquote() << "result folder" << watchedFolder << "can be read again";
    } else {
        qCWarning(lcLynx).noquote() << "result folder" << watchedFolder << ":" << problem
                                    << "; trying again every" << pollInterval().count() << "ms";
    }
    Q_EMIT folderProblemChanged(problem);
}

void LifWatcher::scanNow()
{
    if (paused)
        return;
    setProblem(currentProblem());
    if (!problem.isEmpty())
        return;
    if (running && !notifier.directories().contains(watchedFolder))
        notifier.addPath(watchedFolder);

    const QFileInfoList entries =
        QDir(watchedFolder).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    QSet<QString> present;
    QStringList settled;
    for (const QFileInfo &entry : entries) {
        if (!isLifName(entry.fileName()))
            continue;
        const QString path = entry.filePath();
        present.insert(path);

        const Observation now{entry.size(), entry.lastModified()};
        auto tracked = files.find(path);
        if (tracked == files.end()) {
            tracked = files.insert(path, TrackedFile{now, clock.elapsed(), std::nullopt});
            if (running)
                notifier.addPath(path);
        } else if (tracked->seen != now) {
            tracked->seen = now;
            tracked->seenSinceMs = clock.elapsed();
        }
        if (tracked->reported != tracked->seen)
            settled.append(path);
    }

    for (auto it = files.begin(); it != files.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        if (notifier.files().contains(it.key()))
            notifier.removePath(it.key());
        it = files.erase(it);
    }

    // Read and handed on one at a time, in name order (a meet's files in a stable order), each
    // after the tracking above is complete, so that a receiver that reads the folder again finds
    // the state whole. The receiver may pause the watcher; the rest then waits for resume().
    std::sort(settled.begin(), settled.end());
    for (const QString &path : std::as_const(settled)) {
        auto tracked = files.find(path);
        // Gone, or reported meanwhile by a reading that the receiver started.
        if (tracked == files.end() || tracked->reported == tracked->seen)
            continue;
        if (std::optional<ReadyFile> file = readIfSettled(path, *tracked)) {
            Q_EMIT fileReady(file->path, file->contents);
            if (paused)
                return;
        }
    }

    // A file that has not stayed the same long enough is read again once it has; a file that
    // cannot be opened yet waits for the next poll rather than for this timer.
    qint64 nextSettleMs = std::numeric_limits<qint64>::max();
    for (const TrackedFile &file : std::as_const(files)) {
        if (file.reported == file.seen)
            continue;
        const qint64 settledAtMs = file.seenSinceMs + pollInterval().count();
        if (settledAtMs > clock.elapsed())
            nextSettleMs = qMin(nextSettleMs, settledAtMs);
    }
    if (running && nextSettleMs != std::numeric_limits<qint64>::max())
        settleTimer.start(
            std::chrono::milliseconds(qMax<qint64>(0, nextSettleMs - clock.elapsed())));
}

std::optional<LifWatcher::ReadyFile> LifWatcher::readIfSettled(const QString &path,
                                                               TrackedFile &file)
{
    if (clock.elapsed() - file.seenSinceMs < pollInterval().count())
        return std::nullopt;

    if (file.seen.size > kMaxLifBytes) {
        qCWarning(lcLynx).noquote() << "result file" << path << "has" << file.seen.size
                                    << "bytes, too many for a heat's results; not read";
        file.reported = file.seen;
        return std::nullopt;
    }

    QFile lif(path);
    if (!lif.open(QIODevice::ReadOnly)) {
        // The timing software may hold it open for writing (Windows); the next poll tries again.
        qCDebug(lcLynx).noquote() << "cannot read result file" << path << ":" << lif.errorString();
        return std::nullopt;
    }
    QByteArray contents = lif.read(kMaxLifBytes + 1);
    lif.close();

    // Changed while it was read: it is not settled after all.
    const QFileInfo after(path);
    const Observation now{after.size(), after.lastModified()};
    if (now != file.seen || contents.size() != now.size) {
        file.seen = now;
        file.seenSinceMs = clock.elapsed();
        return std::nullopt;
    }
    file.reported = now;
    return ReadyFile{path, std::move(contents)};
}
