#include "statuspage/pagesocket.h"

#include <cstdlib>

#ifndef _WIN32
#include <netdb.h>
#include <sys/socket.h>
#endif

// What both platforms' sockets do alike: cpp-httplib's header brings each platform's socket
// declarations (socklen_t included).
namespace pagesocket {

void endpoint(socket_t socket, bool peer, std::string &address, int &port)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    auto *where = reinterpret_cast<sockaddr *>(&storage);
    address.clear();
    port = 0;
    if ((peer ? ::getpeername(socket, where, &length) : ::getsockname(socket, where, &length)) != 0)
        return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(where, length, host, sizeof(host), service, sizeof(service),
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        address = host;
        port = std::atoi(service);
    }
}

} // namespace pagesocket
