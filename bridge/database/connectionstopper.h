#pragma once

#include <mutex>

// Stops a database connection's work for good from another thread (quitting): the wait in
// progress on the connection's socket ends at once, and nothing is sent after it. It stays valid
// after the connection has gone, so a thread that quits may hold it longer than the connection
// lives.
class ConnectionStopper
{
public:
    void stop();
    bool isStopped() const;

private:
    friend class MeetConnection;
    // The socket that a stop interrupts; -1 while there is none.
    void watch(int socket);

    mutable std::mutex lock;
    int socket = -1;
    bool stopped = false;
};
