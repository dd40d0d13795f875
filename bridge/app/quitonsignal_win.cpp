#include "app/quitonsignal.h"

#include "app/systemevents.h"
#include "app/systemwatch.h"
#include "core/corelog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>

namespace {

StopGate gate;
std::atomic<bool> endingAsked{false};

const char *describe(EndingEvent event)
{
    switch (event) {
    case EndingEvent::Interrupt:
        return "Ctrl+C";
    case EndingEvent::Break:
        return "Ctrl+Break";
    case EndingEvent::ConsoleClose:
        return "the console is closing";
    case EndingEvent::Logoff:
        return "the user logs off";
    case EndingEvent::Shutdown:
        return "the system shuts down";
    case EndingEvent::SessionEndQuery:
    case EndingEvent::SessionEnd:
        return "the session ends";
    case EndingEvent::SessionEndCancelled:
        return "the session's end was cancelled";
    case EndingEvent::CloseRequest:
        return "asked to close (by an installer or another program)";
    }
    return "";
}

// Runs on a thread of the system's: the event loop is told, it does the rest.
void quitEventLoop(EndingEvent event)
{
    endingAsked = true;
    if (QCoreApplication *app = QCoreApplication::instance()) {
        // exit, not quit, which would ask the windows to close and let the dialog refuse.
        QMetaObject::invokeMethod(
            app,
            [event] {
                qCInfo(lcCore).noquote() << "stopping the bridge:" << describe(event);
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    }
}

// The serial-port list, told on the event loop's thread; set and read there only.
QPointer<QObject> portsContext;
std::function<void()> portsChanged;
// Several reports of one plug or pull make one refresh.
std::atomic<bool> portsRefreshQueued{false};

void tellPortsChanged()
{
    if (portsRefreshQueued.exchange(true))
        return;
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [] {
                portsRefreshQueued = false;
                if (portsContext && portsChanged)
                    portsChanged();
            },
            Qt::QueuedConnection);
    }
}

} // namespace

void quitOnTerminationSignals()
{
    watchSystem(gate, {quitEventLoop, tellPortsChanged});
}

void bridgeStopped()
{
    if (endingAsked)
        qCInfo(lcCore) << "the bridge has stopped";
    gate.markStopped();
}

void onSerialPortsChanged(QObject *context, std::function<void()> changed)
{
    portsContext = context;
    portsChanged = std::move(changed);
}
