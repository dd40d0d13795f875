/*
 * Passes a state string to systemd's notification socket when built with libsystemd, logging
 * failures; other builds report it as not sent.
 */
#include "app/systemdnotify.h"

#include "core/corelog.h"

#ifdef HYTEK_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>

#include <cstring>
#endif

bool notifySystemd(const QByteArray &state)
{
#ifdef HYTEK_HAVE_SYSTEMD
    const int sent = sd_notify(0, state.constData());
    if (sent < 0)
        qCWarning(lcCore).noquote() << "cannot tell systemd" << QString::fromUtf8(state) << ":"
                                    << QString::fromLocal8Bit(std::strerror(-sent));
    // sd_notify gives 0 when no notification socket is set, so only a positive result counts as
    // sent.
    return sent > 0;
#else
    Q_UNUSED(state);
    return false;
#endif
}
