/*
 * Shuts down both directions of a valid socket, which wakes its waits.
 */
#include "database/socketcontrol.h"

#include <sys/socket.h>

void interruptSocket(int socket)
{
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}
