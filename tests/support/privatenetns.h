#pragma once

// The guard of every test that opens sockets or starts the bridge: it must run in a network
// namespace of its own, so that nothing it sends can leave the machine.

#include <QFile>
#include <QNetworkInterface>
#include <QString>

#include <unistd.h>

// Whether this process runs in a network namespace of its own: the tests start bridges (some with
// discovery on), listen and connect, and add interfaces, which they must never do in the machine's
// namespace. The ctest entries run them through tests/support/in-netns.sh, which gives the test a
// namespace other than its parent's with nothing but the loopback in it (and what the test adds
// itself, whose names begin with "hyf").
inline bool inPrivateNetworkNamespace(QString *why)
{
    const auto target = [](const QString &path) {
        char buffer[128] = {};
        const ssize_t n =
            ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer - 1);
        return n > 0 ? QString::fromLatin1(buffer, n) : QString();
    };
    const QString mine = target(QStringLiteral("/proc/self/ns/net"));
    const QString parents = target(QStringLiteral("/proc/%1/ns/net").arg(::getppid()));
    if (mine.isEmpty() || mine == parents) {
        *why = QStringLiteral("not in a network namespace of its own: run it through ctest "
                              "(tests/support/in-netns.sh)");
        return false;
    }
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (interface.type() != QNetworkInterface::Loopback &&
            !interface.name().startsWith(QLatin1String("hyf"))) {
            *why = QStringLiteral("the network namespace has an interface %1: not one of the "
                                  "test's own")
                       .arg(interface.name());
            return false;
        }
    }
    return true;
}
