#include "database/connectionstopper.h"

#include "database/socketcontrol.h"

void ConnectionStopper::stop()
{
    const std::lock_guard<std::mutex> guard(lock);
    stopped = true;
    interruptSocket(socket);
}

bool ConnectionStopper::isStopped() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return stopped;
}

void ConnectionStopper::watch(int watched)
{
    // Under the lock, so that stop never shuts down a socket that was closed (and its number
    // perhaps given to another) in the meantime.
    const std::lock_guard<std::mutex> guard(lock);
    socket = watched;
    if (stopped)
        interruptSocket(socket);
}
