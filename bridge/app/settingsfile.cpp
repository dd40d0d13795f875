/*
 * Reads the INI settings file into BridgeOptions in three passes that readSettingsFile runs in
 * order: the database group with the HYTEK_DB_* environment over it, then the line group, then the
 * code sets, files and status keys. Line settings the command line already chose are kept. Any
 * value still empty or unset in the last pass is taken from the file. A bad line or pause key
 * fails the whole read. Problems in the last pass are collected as texts while the read goes on.
 */
#include "app/settingsfile.h"

#include "app/linechoice.h"
#include "line/lineaddress.h"

#include <QProcessEnvironment>
#include <QSettings>

#include <chrono>
#include <cmath>
#include <optional>
#include <tuple>

namespace {

// Seconds as an operator writes them ("2", "0.5"), up to an hour.
std::optional<std::chrono::milliseconds> pauseFrom(const QString &text)
{
    // "0.5" gives 500 ms and "3600" gives 3600000 ms. "0", "-1", "3601" and text that is not a
    // number give no value.
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || seconds <= 0 || seconds > 3600)
        return std::nullopt;
    return std::chrono::milliseconds(std::lround(seconds * 1000));
}

// A key that is present but empty yields an empty text, not nullopt, so chooseLine still counts it
// as given.
std::optional<QString> textOf(QSettings &settings, const QString &key)
{
    if (!settings.contains(key))
        return std::nullopt;
    // An unquoted value with commas ("allow=10.0.0.7,10.0.0.8") reads back as a list.
    return settings.value(key).toStringList().join(QLatin1Char(','));
}

// Seconds as an operator writes them ("3", "1.5"); the current value when the text is not one.
int milliseconds(const QString &seconds, int current)
{
    // "1.5" gives 1500. Empty text, "0", 3600 or more, or text that is not a number keeps current;
    // unlike pauseFrom, 3600 itself is refused here.
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    return ok && value > 0 && value < 3600 ? static_cast<int>(std::lround(value * 1000)) : current;
}

} // namespace

std::unique_ptr<QSettings> openSettingsFile()
{
    // A variable that is set but empty counts as unset, and the user's own file is used.
    const QString path = qEnvironmentVariable("HYTEKBRIDGE_CONFIG");
    if (!path.isEmpty())
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Kavelin"), QStringLiteral("hytekbridge"));
}

bool readSettingsFile(QSettings &settings, const QProcessEnvironment &environment,
                      BridgeOptions &options, QString *error, QStringList *problems)
{
    // Database reading cannot fail. A line failure returns before applySettingsFile, so *problems
    // is then left untouched.
    applyDatabaseSettings(settings, environment, options.database);
    if (!applyLineSettings(settings, options, error))
        return false;
    *problems = applySettingsFile(settings, options);
    return true;
}

void applyDatabaseSettings(QSettings &settings, const QProcessEnvironment &environment,
                           DatabaseSettings &database)
{
    settings.beginGroup(QStringLiteral("database"));
    // Each key defaults to the field's current value, so a missing key keeps it.
    const auto text = [&settings](const char *key, const QString &current) {
        return settings.value(QLatin1String(key), current).toString();
    };
    const auto number = [&settings](const char *key, int current) {
        return settings.value(QLatin1String(key), current).toInt();
    };
    database.hostName = text("host", database.hostName);
    database.userName = text("user", database.userName);
    database.password = text("password", database.password);
    database.databaseName = text("name", database.databaseName);
    database.port = number("port", database.port);
    database.connectTimeoutSeconds = number("connect_timeout", database.connectTimeoutSeconds);
    // The default is empty text, which milliseconds turns back into the current value.
    database.requestTimeoutMs =
        milliseconds(text("request_timeout", QString()), database.requestTimeoutMs);
    database.retryIntervalMs =
        milliseconds(text("retry_interval", QString()), database.retryIntervalMs);
    settings.endGroup();

    // The environment is read after the file, so it wins. A variable that is set but empty clears
    // a text field, while an empty port or timeout is ignored.
    const auto fromEnvironment = [&](const char *name, QString &field) {
        const QString key = QLatin1String(name);
        if (environment.contains(key))
            field = environment.value(key);
    };
    fromEnvironment("HYTEK_DB_HOST", database.hostName);
    fromEnvironment("HYTEK_DB_USER", database.userName);
    fromEnvironment("HYTEK_DB_PASSWORD", database.password);
    fromEnvironment("HYTEK_DB_NAME", database.databaseName);
    QString value;
    // value is cleared before each use so one variable's text does not carry over to the next.
    fromEnvironment("HYTEK_DB_PORT", value);
    if (!value.isEmpty())
        database.port = value.toInt();
    value.clear();
    fromEnvironment("HYTEK_DB_CONNECT_TIMEOUT", value);
    if (!value.isEmpty())
        database.connectTimeoutSeconds = value.toInt();
    value.clear();
    fromEnvironment("HYTEK_DB_REQUEST_TIMEOUT", value);
    database.requestTimeoutMs = milliseconds(value, database.requestTimeoutMs);
    value.clear();
    fromEnvironment("HYTEK_DB_RETRY_INTERVAL", value);
    database.retryIntervalMs = milliseconds(value, database.retryIntervalMs);
}

bool applyLineSettings(QSettings &settings, BridgeOptions &options, QString *error)
{
    settings.beginGroup(QStringLiteral("line"));
    // Keys are read before endGroup because they are relative to the [line] group.
    const auto text = [&settings](const char *key) { return textOf(settings, QLatin1String(key)); };
    const LineTexts texts{text("port"), text("listen"), text("connect"), text("allow")};
    const std::optional<QString> first = text("retry_pause");
    const std::optional<QString> longest = text("retry_pause_max");
    settings.endGroup();

    // Any port or network role set from the command line skips all of the file's port, listen,
    // connect and allow.
    const bool chosenOnCommandLine =
        !options.firstPort.isEmpty() || options.network.role != NetworkLineOptions::Role::None;
    if (!chosenOnCommandLine && !chooseLine(texts, QStringLiteral("[line] "), options, error))
        return false;
    // The pauses apply whatever chose the line. Each tuple holds the read text, the key for the
    // message and the field to set; retry_pause=0.5 sets firstPause to 500 ms.
    for (const auto &[value, key, pause] :
         {std::tuple{first, "retry_pause", &options.network.firstPause},
          std::tuple{longest, "retry_pause_max", &options.network.longestPause}}) {
        if (!value)
            continue;
        const std::optional<std::chrono::milliseconds> read = pauseFrom(*value);
        // retry_pause is applied before retry_pause_max is checked, so a bad retry_pause_max can
        // fail after firstPause has already changed.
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

QStringList applySettingsFile(QSettings &settings, BridgeOptions &options)
{
    QStringList problems;
    const auto text = [&settings](const char *key) {
        return settings.value(QLatin1String(key)).toString().trimmed();
    };

    // A name that is unknown, or that this build cannot use, is reset to unset and reported, so
    // the line keeps its default code set.
    if (!options.codeSet) {
        const QString name = text("line/code_set");
        if (!name.isEmpty()) {
            options.codeSet = codeSetFromName(name);
            if (!options.codeSet || !isCodeSetAvailable(*options.codeSet)) {
                options.codeSet.reset();
                problems << QStringLiteral("[line] code_set '%1' is not one of latin1, "
                                           "windows-1252, windows-1250 that this build has")
                                .arg(name);
            }
        }
    }
    // An empty folder means the command line gave none.
    if (options.lynxInput.isEmpty())
        options.lynxInput = text("files/input");
    if (options.lynxOutput.isEmpty())
        options.lynxOutput = text("files/output");
    if (!options.lynxCodeSet) {
        const QString name = text("files/code_set");
        if (!name.isEmpty()) {
            options.lynxCodeSet = lynxCodeSetFromName(name);
            if (!options.lynxCodeSet)
                problems << QStringLiteral("[files] code_set '%1' is neither single nor unicode")
                                .arg(name);
        }
    }
    // A listen address that cannot be parsed leaves statusListen unset and adds its reason to the
    // problems.
    if (!options.statusListen) {
        const QString listen = text("status/listen");
        if (!listen.isEmpty()) {
            QString why;
            options.statusListen = parseListenAddress(listen, &why);
            if (!options.statusListen)
                problems << QStringLiteral("[status] listen: ") + why;
        }
    }
    // Only the settings file holds the token: a command line is visible to every user of the
    // machine.
    options.statusToken = text("status/token");
    // A list may come as several values (QSettings reads "a, b" as two) or as one text.
    const QStringList hosts = settings.value(QStringLiteral("status/hosts")).toStringList();
    // "hosts=bridge.lan, meet.lan" arrives as two values and "a,,b" as one. Each value is split on
    // commas, names are trimmed, empty ones are dropped, and the rest are appended after any hosts
    // already there.
    for (const QString &value : hosts) {
        for (const QString &name : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!name.trimmed().isEmpty())
                options.statusHosts << name.trimmed();
        }
    }
    // An empty list means every key that was given could be read.
    return problems;
}
