#include "test_namespace.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString prefixFor(qint64 pid)
{
    return QStringLiteral("efe2e-%1-").arg(pid);
}

bool runIp(const QStringList &arguments, QString *error)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    if (!ip.waitForFinished(10000) || ip.exitStatus() != QProcess::NormalExit ||
        ip.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("ip %1: %2")
                         .arg(arguments.join(QLatin1Char(' ')),
                              QString::fromLocal8Bit(ip.readAllStandardError()).trimmed() +
                                  ip.errorString());
        return false;
    }
    return true;
}

} // namespace

TestNamespace::TestNamespace(const QString &label) : m_name(prefixFor(::getpid()) + label)
{
    if (!runIp({QStringLiteral("netns"), QStringLiteral("add"), m_name}, &m_error))
        return;
    m_fd = ::open(QFile::encodeName(QStringLiteral("/run/netns/") + m_name).constData(),
                  O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        m_error = QStringLiteral("cannot open /run/netns/%1").arg(m_name);
    else
        ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
            QStringLiteral("up")},
           &m_error);
}

TestNamespace::~TestNamespace()
{
    if (m_fd >= 0)
        ::close(m_fd);
    runIp({QStringLiteral("netns"), QStringLiteral("delete"), m_name}, nullptr);
}

bool TestNamespace::ip(const QStringList &arguments, QString *error) const
{
    return runIp(QStringList{QStringLiteral("-n"), m_name} + arguments, error);
}

int TestNamespace::socket(int type, int protocol) const
{
    // setns() switches only the calling thread, and a socket stays in the namespace it was made
    // in; so the thread steps in, makes the socket and steps back.
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0)
        return -1;
    int fd = -1;
    if (::setns(m_fd, CLONE_NEWNET) == 0) {
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
        if (::setns(home, CLONE_NEWNET) != 0)
            ::abort(); // anything made after this would land in the wrong namespace
    }
    ::close(home);
    return fd;
}

void TestNamespace::removeStale()
{
    const QStringList names = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files);
    for (const QString &name : names) {
        if (!name.startsWith(QLatin1String("efe2e-")))
            continue;
        const qint64 pid = name.section(QLatin1Char('-'), 1, 1).toLongLong();
        if (pid > 0 && !QFile::exists(QStringLiteral("/proc/%1").arg(pid)))
            runIp({QStringLiteral("netns"), QStringLiteral("delete"), name}, nullptr);
    }
}

int udpSocket(const TestNamespace &ns, std::uint16_t port)
{
    const int fd = ns.socket(SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // Room for several of the largest datagrams between two reads.
    const int room = 8 << 20;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long rawUdpReceiveQueue(pid_t pid)
{
    // Lines of /proc/<pid>/net/raw: "sl local_address rem_address st tx_queue:rx_queue ...";
    // a raw socket shows its protocol where a port would be, 0011 for UDP. The table lists the
    // whole namespace, which holds no raw sockets but the relay's.
    QFile table(QStringLiteral("/proc/%1/net/raw").arg(pid));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    table.readLine();
    long queued = -1;
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields.at(1).endsWith(":0011"))
            queued = std::max(queued, 0L) + fields.at(4).split(':').value(1).toLong(nullptr, 16);
    }
    return queued;
}
