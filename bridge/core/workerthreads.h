#pragma once

#include "database/meetdatabase.h"

#include <QString>

#include <memory>

class QObject;
class QThread;

// The bridge's two worker threads and their orderly stop: the meet database's (MeetService),
// so that a statement waiting for the server never holds up the window or the line, and the
// timing software's files' (LynxExchange), so that a big meet's files never do either.
//
// Quitting never waits for the database: the connections' waits are ended at once, and every
// statement after that fails without being sent, so both threads normally end within
// milliseconds. A thread still busy after a short bound (a hung network share under the files,
// say) is left to run out on its own; the process ends with it.
class WorkerThreads
{
public:
    WorkerThreads();
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    // Moves the object to its thread and starts the thread; stopper ends its database work.
    // The object is deleted on its thread when the threads stop.
    void runDatabase(QObject *worker, std::shared_ptr<MeetDatabase::Stopper> stopper);
    void runFiles(QObject *worker, std::shared_ptr<MeetDatabase::Stopper> stopper);

private:
    struct Worker
    {
        // On the heap: a thread that does not end when the bridge quits is left to run out,
        // never destroyed while it runs.
        QThread *thread = nullptr;
        QObject *object = nullptr;
        std::shared_ptr<MeetDatabase::Stopper> stopper;
    };

    static void run(Worker &worker, const QString &name, QObject *object,
                    std::shared_ptr<MeetDatabase::Stopper> stopper);

    static constexpr int kQuitWaitMs = 400;
    Worker database;
    Worker files;
};
