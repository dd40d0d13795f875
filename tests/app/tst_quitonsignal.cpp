// The termination-signal handler's descriptors must not leak into the programs the bridge
// starts (the relay above all): every descriptor it opens is closed on exec.

#include "app/quitonsignal.h"

#include <QTest>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace {

// The descriptors open right now. The listing's own descriptor is among the names read, but it
// is closed (and its number free for the next open) by the time the names are checked.
std::set<int> openDescriptors()
{
    std::set<int> names;
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return {};
    while (const dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0')
            names.insert(int(fd));
    }
    ::closedir(dir);
    std::set<int> fds;
    for (int fd : names) {
        if (::fcntl(fd, F_GETFD) >= 0)
            fds.insert(fd);
    }
    return fds;
}

} // namespace

class TestQuitOnSignal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void descriptorsAreClosedOnExec();
};

void TestQuitOnSignal::descriptorsAreClosedOnExec()
{
    const std::set<int> before = openDescriptors();
    QVERIFY(!before.empty());
    quitOnTerminationSignals();

    int sockets = 0;
    for (int fd : openDescriptors()) {
        if (before.count(fd) != 0)
            continue;
        const int flags = ::fcntl(fd, F_GETFD);
        QVERIFY2(flags & FD_CLOEXEC, qPrintable(QStringLiteral("descriptor %1").arg(fd)));
        struct stat info = {};
        if (::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode))
            ++sockets;
    }
    // Both ends of the handler's socket pair were among them.
    QCOMPARE(sockets, 2);
}

QTEST_GUILESS_MAIN(TestQuitOnSignal)
#include "tst_quitonsignal.moc"
