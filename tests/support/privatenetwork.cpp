/*
 * Tells a test whether it may open sockets. The namespace link of this process must differ from
 * its parent's, and every interface must be the loopback or start with ownInterfacePrefix. The
 * first check that fails writes its reason to *why and returns false.
 */
#include "support/privatenetwork.h"

#include <QFile>
#include <QNetworkInterface>

#include <unistd.h>

namespace {

QString namespaceOf(const QString &path)
{
    char buffer[128] = {};
    // readlink leaves the text unterminated, hence the length n. A link that cannot be read gives
    // an empty string.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer - 1);
    return n > 0 ? QString::fromLatin1(buffer, n) : QString();
}

} // namespace

bool inPrivateNetworkNamespace(QString *why, const QString &ownInterfacePrefix)
{
    const QString mine = namespaceOf(QStringLiteral("/proc/self/ns/net"));
    const QString parents = namespaceOf(QStringLiteral("/proc/%1/ns/net").arg(::getppid()));
    if (mine.isEmpty() || mine == parents) {
        *why = QStringLiteral("not in a network namespace of its own: run it through ctest "
                              "(tests/support/in-netns.sh)");
        return false;
    }
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        // An empty prefix makes no interface count as the test's own.
        const bool own =
            !ownInterfacePrefix.isEmpty() && interface.name().startsWith(ownInterfacePrefix);
        if (interface.type() != QNetworkInterface::Loopback && !own) {
            *why = QStringLiteral("the network namespace has an interface %1: not one of the "
                                  "test's own")
                       .arg(interface.name());
            return false;
        }
    }
    return true;
}
