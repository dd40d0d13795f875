#include "core/workerthreads.h"

#include "core/corelog.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <utility>

WorkerThreads::WorkerThreads() = default;

void WorkerThreads::run(Worker &worker, const QString &name, QObject *object,
                        std::shared_ptr<MeetDatabase::Stopper> stopper)
{
    worker.thread = new QThread;
    worker.thread->setObjectName(name);
    worker.object = object;
    worker.stopper = std::move(stopper);
    object->moveToThread(worker.thread);
    worker.thread->start();
}

void WorkerThreads::runDatabase(QObject *worker, std::shared_ptr<MeetDatabase::Stopper> stopper)
{
    run(database, QStringLiteral("meet database"), worker, std::move(stopper));
}

void WorkerThreads::runFiles(QObject *worker, std::shared_ptr<MeetDatabase::Stopper> stopper)
{
    run(files, QStringLiteral("timing files"), worker, std::move(stopper));
}

WorkerThreads::~WorkerThreads()
{
    for (Worker *worker : {&database, &files}) {
        if (worker->stopper)
            worker->stopper->stop();
    }
    // Each object goes on its own thread, where its timers and sockets live: a deletion posted
    // before the thread is told to quit is carried out as the thread ends.
    for (Worker *worker : {&database, &files}) {
        if (!worker->thread)
            continue;
        worker->object->deleteLater();
        worker->thread->quit();
    }
    // A thread still busy after that no longer reaches the bridge, and the process ends with it.
    const QDeadlineTimer bound(kQuitWaitMs);
    for (Worker *worker : {&database, &files}) {
        if (!worker->thread)
            continue;
        if (worker->thread->wait(bound))
            delete worker->thread;
        else
            qCWarning(lcCore).noquote()
                << "quitting without waiting for the" << worker->thread->objectName() << "thread";
    }
}
