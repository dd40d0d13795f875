/*
 * Holds the bridge's rules for answering the system's ending events and device changes, and a gate
 * that lets a system thread block until the event loop reports the bridge stopped.
 * StopGate::handle asks for the quit first, then waits on the condition variable that markStopped
 * signals, so the quit is requested before any waiting starts.
 */
#include "app/systemevents.h"

EndingReply replyTo(EndingEvent event)
{
    switch (event) {
    case EndingEvent::Interrupt:
    case EndingEvent::Break:
    case EndingEvent::CloseRequest:
        // The process lives on after the answer: the event loop finishes in its own time.
        return {true, true, false};
    case EndingEvent::ConsoleClose:
    case EndingEvent::Logoff:
    case EndingEvent::Shutdown:
    case EndingEvent::SessionEnd:
        return {true, true, true};
    case EndingEvent::SessionEndQuery:
        // The bridge never keeps the system from ending: it stops when the end is certain.
        return {true, false, false};
    // The end is called off: the event is answered, but nothing quits and nothing waits.
    case EndingEvent::SessionEndCancelled:
        return {true, false, false};
    }
    // Reached only for a value outside the enumerators; the default reply is all false, so the
    // system's default applies.
    return {};
}

EndingReply StopGate::handle(EndingEvent event, const std::function<void()> &quit,
                             std::chrono::milliseconds bound)
{
    const EndingReply reply = replyTo(event);
    if (reply.quit && quit)
        quit();
    if (reply.waitForStop) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a markStopped that came before the wait and spurious wake-ups;
        // after the bound the reply is returned even if the bridge has not stopped.
        changed.wait_for(lock, bound, [this] { return isStopped; });
    }
    return reply;
}

void StopGate::markStopped()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        isStopped = true;
    }
    // Notified after the lock is released, so woken waiters can take it at once.
    changed.notify_all();
}

bool StopGate::stopped() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return isStopped;
}

bool serialPortsMayHaveChanged(DeviceChange change, DeviceKind kind)
{
    switch (change) {
    case DeviceChange::Arrival:
    case DeviceChange::RemoveComplete:
        return kind == DeviceKind::Port || kind == DeviceKind::SerialInterface;
    // This report names no device, so any such change is treated as a possible port change.
    case DeviceChange::NodesChanged:
        return true;
    case DeviceChange::Other:
        return false;
    }
    return false;
}
