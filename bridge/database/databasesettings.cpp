#include "database/databasesettings.h"

#include "database/databaselog.h"

#include <QMutex>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSqlError>

#include <atomic>

namespace {
std::atomic<DatabaseSettings *> theInstance{nullptr};
QMutex creationLock;
} // namespace

DatabaseSettings *DatabaseSettings::instance()
{
    if (DatabaseSettings *existing = theInstance.load(std::memory_order_acquire))
        return existing;
    QMutexLocker locker(&creationLock);
    if (!theInstance.load(std::memory_order_relaxed))
        theInstance.store(new DatabaseSettings, std::memory_order_release);
    return theInstance.load(std::memory_order_relaxed);
}

void DatabaseSettings::forgetPrepared()
{
    // Prepared statements belong to the connection; they must go before it does.
    preparedStatements.clear();
}

void DatabaseSettings::reconnect()
{
    forgetPrepared();
    if (connection.isOpen())
        connection.close();
    connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));

    connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"));
    connection.setHostName(hostName);
    connection.setDatabaseName(databaseName);
    connection.setUserName(userName);
    connection.setPassword(password);
    connection.setPort(port);
    connection.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(connectTimeoutSeconds));

    qCDebug(lcDatabase).noquote() << "connecting to" << hostName << "port" << port << "database"
                                  << databaseName << "as" << userName;
    if (!connection.open())
        qCWarning(lcDatabase).noquote() << "cannot connect to" << hostName << "port" << port << ":"
                                        << connection.lastError().text();
}

DatabaseSettings &DatabaseSettings::ensureOpen()
{
    if (!connection.isOpen())
        reconnect();
    return *this;
}

void DatabaseSettings::setHost(const QString &host)
{
    hostName = host;
    reconnect();
}

void DatabaseSettings::dropConnection()
{
    forgetPrepared();
    if (connection.isOpen())
        connection.close();
}

QSqlQuery *DatabaseSettings::prepared(const QString &sql)
{
    auto found = preparedStatements.constFind(sql);
    if (found != preparedStatements.constEnd())
        return found->get();

    auto query = std::make_shared<QSqlQuery>(connection);
    query->setForwardOnly(true);
    if (!query->prepare(sql)) {
        qCWarning(lcDatabase).noquote()
            << "cannot prepare" << sql << ":" << query->lastError().text();
        return nullptr;
    }
    preparedStatements.insert(sql, query);
    return query.get();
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
    if (!number.isEmpty())
        port = number.toInt();
    number.clear();
    fromEnvironment("HYTEK_DB_CONNECT_TIMEOUT", number);
    if (!number.isEmpty())
        connectTimeoutSeconds = number.toInt();
}
