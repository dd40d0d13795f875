#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <memory>

class QProcessEnvironment;
class QSettings;

// The one meet-database connection of the process and the settings it is made with. It connects
// lazily: every statement is preceded by ensureOpen, so the link comes up on first use and comes
// back by itself after the server was unreachable.
class DatabaseSettings
{
public:
    static DatabaseSettings *instance();

    DatabaseSettings(const DatabaseSettings &) = delete;
    DatabaseSettings &operator=(const DatabaseSettings &) = delete;

    // Closes the connection if open, registers a fresh default connection and opens it. A failed
    // open leaves the connection closed; the next ensureOpen tries again.
    void reconnect();
    DatabaseSettings &ensureOpen();
    // Stores the host and reconnects, even when it did not change.
    void setHost(const QString &host);
    // Closes the connection so that the next ensureOpen reconnects: for a link the server dropped,
    // which the driver goes on reporting as open.
    void dropConnection();

    bool isOpen() const { return connection.isOpen(); }
    QSqlDatabase &database() { return connection; }

    // A statement prepared once on the current connection and kept until it is replaced, so that
    // a repeated statement costs one round trip. Null when the server refused to prepare it.
    QSqlQuery *prepared(const QString &sql);

    // Overlays the built-in defaults with a settings file's [database] group and then with the
    // HYTEK_DB_* environment variables.
    void applyOverrides(QSettings &settings, const QProcessEnvironment &environment);

    QString hostName = QStringLiteral("127.0.0.1");
    QString userName = QStringLiteral("test");
    // The meet-management system's default password; a settings file or HYTEK_DB_PASSWORD
    // replaces it on a real installation.
    QString password = QStringLiteral("plum");
    QString databaseName = QStringLiteral("kavelin");
    int port = 5432;
    // Without a limit an unreachable server holds the dialog until the system gives up on TCP.
    int connectTimeoutSeconds = 3;

private:
    DatabaseSettings() = default;
    void forgetPrepared();

    QSqlDatabase connection;
    QHash<QString, std::shared_ptr<QSqlQuery>> preparedStatements;
};
