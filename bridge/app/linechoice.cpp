/*
 * Checks how the line to the timing software was written and sets it in BridgeOptions. Everything
 * is checked on a copy of options.network, and that copy and firstPort are written back only at
 * the end, so a false return leaves the options as they were. The prefix makes key names for
 * messages, such as "--listen" or "[line] listen".
 */
#include "app/linechoice.h"

#include "line/lineaddress.h"

bool chooseLine(const LineTexts &texts, const QString &prefix, BridgeOptions &options,
                QString *error)
{
    const auto name = [&prefix](const char *key) -> QString { return prefix + QLatin1String(key); };
    // Counts the texts given; port together with listen, for example, makes 2 and is refused.
    if (int(texts.port.has_value()) + int(texts.listen.has_value()) +
            int(texts.connect.has_value()) >
        1) {
        *error = QStringLiteral("give only one of %1, %2 and %3: the line is one serial port or "
                                "one TCP connection")
                     .arg(name("port"), name("listen"), name("connect"));
        return false;
    }
    // allow is refused without listen even when connect is given.
    if (texts.allow && !texts.listen) {
        *error = QStringLiteral("%1 works only with %2: it names the peers that may connect")
                     .arg(name("allow"), name("listen"));
        return false;
    }

    NetworkLineOptions network = options.network;
    QString why;
    if (texts.listen) {
        const std::optional<HostAndPort> address = parseListenAddress(*texts.listen, &why);
        if (!address) {
            *error = name("listen") + QStringLiteral(": ") + why;
            return false;
        }
        // Only one of listen and connect can get this far, so the role and address are set once.
        network.role = NetworkLineOptions::Role::Listen;
        network.address = *address;
    }
    if (texts.connect) {
        const std::optional<HostAndPort> address = parseConnectAddress(*texts.connect, &why);
        if (!address) {
            *error = name("connect") + QStringLiteral(": ") + why;
            return false;
        }
        network.role = NetworkLineOptions::Role::Connect;
        network.address = *address;
    }
    if (texts.allow) {
        const std::optional<QList<QHostAddress>> allowed = parseAllowList(*texts.allow, &why);
        if (!allowed) {
            *error = name("allow") + QStringLiteral(": ") + why;
            return false;
        }
        network.allowedPeers = *allowed;
    }
    // A port text leaves the copied network role as it was.
    if (texts.port)
        options.firstPort = *texts.port;
    options.network = network;
    return true;
}
