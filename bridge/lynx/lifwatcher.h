#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

// Watches the timing software's output folder for result files (names ending ".lif" in any
// case) and reports each one once it is complete: when its size and modification time have
// stayed the same for one poll interval. A file the timing software is still writing is not
// reported; a file reported once is reported again only when it changes. Files already in the
// folder at start are reported too; which of them were stored before is the ledger's business.
//
// The folder is read on every poll (2 s unless set), since network shares often send no change
// notifications, and also at once whenever the system does send one. A folder that does not
// exist or cannot be read is logged once, tried again on every poll, and logged again when it
// can be read.
class LifWatcher : public QObject
{
    Q_OBJECT

public:
    explicit LifWatcher(const QString &folder, QObject *parent = nullptr);

    // How often the folder is read, and how long a file must stay unchanged to be reported.
    void setPollInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds pollInterval() const;

    // Reads the folder now, then on every poll and notification; ends a pause.
    void start();

    // Reads the folder now, as a poll does.
    void scanNow();

    // Stops reading the folder, also between two files of one reading; a receiver of fileReady
    // may pause. resume() reads the folder again and reports every complete file once more,
    // also those reported before the pause, since the receiver may not have taken them.
    void pause();
    void resume();
    bool isPaused() const { return paused; }

    // Why the folder cannot be read; empty when it can.
    QString folderProblem() const { return problem; }

Q_SIGNALS:
    void fileReady(const QString &path, const QByteArray &contents);
    void folderProblemChanged(const QString &problem);

private:
    struct Observation
    {
        qint64 size = 0;
        QDateTime modified;

        friend bool operator==(const Observation &a, const Observation &b)
        {
            return a.size == b.size && a.modified == b.modified;
        }
        friend bool operator!=(const Observation &a, const Observation &b) { return !(a == b); }
    };
    struct TrackedFile
    {
        Observation seen;
        qint64 seenSinceMs = 0; // on clock
        std::optional<Observation> reported;
    };
    struct ReadyFile
    {
        QString path;
        QByteArray contents;
    };

    void scanSoon();
    QString currentProblem() const;
    void setProblem(const QString &newProblem);
    std::optional<ReadyFile> readIfSettled(const QString &path, TrackedFile &file);

    QString watchedFolder;
    QString problem;
    QHash<QString, TrackedFile> files; // by path
    QElapsedTimer clock;
    QTimer pollTimer;
    QTimer settleTimer;
    QTimer notifiedTimer;
    QFileSystemWatcher notifier;
    bool running = false;
    bool paused = false;
};
