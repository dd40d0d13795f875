#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A TCP port on the loopback that nothing listens on now (0 if none could be had): for a bridge
// or server that the test starts next. Another program can take it meanwhile; the callers that
// must be sure try again.
inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}
