#include "database/socketcontrol.h"

#include <winsock2.h>

// libpq hands out its socket as an int on every platform; on Windows it holds a SOCKET.
void interruptSocket(int socket)
{
    if (socket >= 0)
        ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}
