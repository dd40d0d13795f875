#include "app/linechoice.h"

#include "line/lineaddress.h"

#include <QSettings>

#include <cmath>

namespace {

// Seconds as an operator writes them ("2", "0.5"), up to an hour.
std::optional<std::chrono::milliseconds> pauseFrom(const QString &text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || seconds <= 0 || seconds > 3600)
        return std::nullopt;
    return std::chrono::milliseconds(std::lround(seconds * 1000));
}

std::optional<QString> textOf(QSettings &settings, const QString &key)
{
    if (!settings.contains(key))
        return std::nullopt;
    // An unquoted value with commas ("allow=10.0.0.7,10.0.0.8") reads back as a list.
    return settings.value(key).toStringList().join(QLatin1Char(','));
}

} // namespace

bool chooseLine(const LineTexts &texts, const QString &prefix, BridgeOptions &options,
                QString *error)
{
    const auto name = [&prefix](const char *key) -> QString { return prefix + QLatin1String(key); };
    if (int(texts.port.has_value()) + int(texts.listen.has_value()) +
            int(texts.connect.has_value()) >
        1) {
        *error = QStringLiteral("give only one of %1, %2 and %3: the line is one serial port or "
                                "one TCP connection")
                     .arg(name("port"), name("listen"), name("connect"));
        return false;
    }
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
    if (texts.port)
        options.firstPort = *texts.port;
    options.network = network;
    return true;
}

bool applyLineSettings(QSettings &settings, BridgeOptions &options, QString *error)
{
    settings.beginGroup(QStringLiteral("line"));
    const auto text = [&settings](const char *key) { return textOf(settings, QLatin1String(key)); };
    const LineTexts texts{text("port"), text("listen"), text("connect"), text("allow")};
    const std::optional<QString> first = text("retry_pause");
    const std::optional<QString> longest = text("retry_pause_max");
    settings.endGroup();

    const bool chosenOnCommandLine =
        !options.firstPort.isEmpty() || options.network.role != NetworkLineOptions::Role::None;
    if (!chosenOnCommandLine && !chooseLine(texts, QStringLiteral("[line] "), options, error))
        return false;
    for (const auto &[value, key, pause] :
         {std::tuple{first, "retry_pause", &options.network.firstPause},
          std::tuple{longest, "retry_pause_max", &options.network.longestPause}}) {
        if (!value)
            continue;
        const std::optional<std::chrono::milliseconds> read = pauseFrom(*value);
        if (!read) {
            *error =
                QStringLiteral("[line] %1: '%2' is not a number of seconds above 0 and up to 3600")
                    .arg(QLatin1String(key), *value);
            return false;
        }
        *pause = *read;
    }
    return true;
}
