/*
 * Holds one process-wide set of database settings, created on first use, and lets the settings
 * file and then the environment replace its defaults. applyOverrides reads the "database" group
 * first and the HYTEK_DB_ variables after it, so an environment value wins over the file. Time
 * limits written in seconds become milliseconds, and one that cannot be read keeps the value it
 * had.
 */
#include "database/databasesettings.h"

#include <QMutex>
#include <QProcessEnvironment>
#include <QSettings>

#include <atomic>
#include <cmath>

namespace {

// The acquire load in instance() pairs with the release store, so a thread that sees the pointer
// also sees the fully constructed object.
std::atomic<DatabaseSettings *> theInstance{nullptr};
QMutex creationLock;

// Seconds as an operator writes them ("3", "1.5"); the current value when the text is not one.
int milliseconds(const QString &seconds, int current)
{
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    // Zero, negatives and an hour or more are rejected: "1.5" gives 1500, while "0" or "abc" keeps
    // current.
    return ok && value > 0 && value < 3600 ? static_cast<int>(std::lround(value * 1000)) : current;
}

} // namespace

DatabaseSettings *DatabaseSettings::instance()
{
    if (DatabaseSettings *existing = theInstance.load(std::memory_order_acquire))
        return existing;
    QMutexLocker locker(&creationLock);
    // This is checked again under the lock, because another thread may have created the instance
    // between the first load and taking the lock.
    if (!theInstance.load(std::memory_order_relaxed))
        theInstance.store(new DatabaseSettings, std::memory_order_release);
    return theInstance.load(std::memory_order_relaxed);
}

void DatabaseSettings::applyOverrides(QSettings &settings, const QProcessEnvironment &environment)
{
    settings.beginGroup(QStringLiteral("database"));
    hostName = settings.value(QStringLiteral("host"), hostName).toString();
    userName = settings.value(QStringLiteral("user"), userName).toString();
    password = settings.value(QStringLiteral("password"), password).toString();
    databaseName = settings.value(QStringLiteral("name"), databaseName).toString();
    port = settings.value(QStringLiteral("port"), port).toInt();
    connectTimeoutSeconds =
        settings.value(QStringLiteral("connect_timeout"), connectTimeoutSeconds).toInt();
    // With no default given, an absent key reads as empty text, which milliseconds turns back into
    // the current value.
    requestTimeoutMs = milliseconds(settings.value(QStringLiteral("request_timeout")).toString(),
                                    requestTimeoutMs);
    retryIntervalMs =
        milliseconds(settings.value(QStringLiteral("retry_interval")).toString(), retryIntervalMs);
    settings.endGroup();

    const auto fromEnvironment = [&](const char *name, QString &field) {
        const QString key = QLatin1String(name);
        if (environment.contains(key))
            field = environment.value(key);
    };
    fromEnvironment("HYTEK_DB_HOST", hostName);
    fromEnvironment("HYTEK_DB_USER", userName);
    fromEnvironment("HYTEK_DB_PASSWORD", password);
    fromEnvironment("HYTEK_DB_NAME", databaseName);
    QString number;
    fromEnvironment("HYTEK_DB_PORT", number);
    // An unset variable leaves the port as it is; a value that is not a number makes toInt give 0.
    if (!number.isEmpty())
        port = number.toInt();
    number.clear();
    fromEnvironment("HYTEK_DB_CONNECT_TIMEOUT", number);
    if (!number.isEmpty())
        connectTimeoutSeconds = number.toInt();
    number.clear();
    fromEnvironment("HYTEK_DB_REQUEST_TIMEOUT", number);
    requestTimeoutMs = milliseconds(number, requestTimeoutMs);
    number.clear();
    fromEnvironment("HYTEK_DB_RETRY_INTERVAL", number);
    retryIntervalMs = milliseconds(number, retryIntervalMs);
}

QList<DatabaseServer> DatabaseSettings::servers() const
{
    QString why;
    const std::optional<QList<DatabaseServer>> listed = parseDatabaseServers(hostName, port, &why);
    return listed ? *listed : QList<DatabaseServer>{DatabaseServer{hostName, port}};
}

QString DatabaseSettings::serversText() const
{
    return databaseServersText(servers());
}
