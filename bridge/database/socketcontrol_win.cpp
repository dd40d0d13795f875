#include "database/socketcontrol.h"

#include <winsock2.h>
#include <ws2tcpip.h>

void interruptSocket(int socket)
{
    if (socket >= 0)
        ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

std::optional<QByteArray> resolveHostAddress(const QByteArray &host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    char text[NI_MAXHOST] = {};
    const int named = ::getnameinfo(found->ai_addr, static_cast<socklen_t>(found->ai_addrlen), text,
                                    sizeof text, nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    if (named != 0)
        return std::nullopt;
    return QByteArray(text);
}
