#include "statuspage/openfilelimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

QString raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QStringLiteral("cannot read the limit of open files: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    // An unlimited hard limit is not a value the kernel takes for the soft one: a generous fixed
    // number is.
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? rlim_t(65536) : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted)
        return {};
    if (limit.rlim_cur == RLIM_INFINITY)
        return {};
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QStringLiteral("cannot raise the limit of open files from %1: %2")
            .arg(qulonglong(before))
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QStringLiteral("limit of open files raised from %1 to %2")
        .arg(qulonglong(before))
        .arg(qulonglong(wanted));
}
