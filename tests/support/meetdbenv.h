#pragma once

// Points the process's database settings at the throwaway meet database that the CTest fixture
// "meetdb" started, whose address it leaves in the file named by HYTEK_TEST_PG_ENV.

#include "database/databasesettings.h"
#include "database/meetdatabase.h"

#include <QFile>
#include <QHash>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

struct MeetDbEnv
{
    QString host;
    int port = 0;
    QString database;
    QString user;
    QString password;
    QString dataDir;
    QString socketDir; // the cluster's own socket, where its administrator logs in
    QString binDir;    // the PostgreSQL programs the cluster runs from
    QString why;       // set when the database is not available

    bool isAvailable() const { return why.isEmpty(); }
    // HOST:PORT, as --database takes it.
    QString serverText() const { return QStringLiteral("%1:%2").arg(host).arg(port); }

    static MeetDbEnv load()
    {
        MeetDbEnv env;
        const QString path = qEnvironmentVariable("HYTEK_TEST_PG_ENV");
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            env.why = QStringLiteral("no meet database: run through ctest, which starts it "
                                     "(HYTEK_TEST_PG_ENV='%1')")
                          .arg(path);
            return env;
        }
        QHash<QString, QString> values;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0) {
                QString value = line.mid(eq + 1);
                if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) &&
                    value.endsWith(QLatin1Char('\'')))
                    value = value.mid(1, value.size() - 2);
                values.insert(line.left(eq), value);
            }
        }
        env.host = values.value(QStringLiteral("HYTEK_TEST_PG_HOST"));
        env.port = values.value(QStringLiteral("HYTEK_TEST_PG_PORT")).toInt();
        env.database = values.value(QStringLiteral("HYTEK_TEST_PG_DATABASE"));
        env.user = values.value(QStringLiteral("HYTEK_TEST_PG_USER"));
        env.password = values.value(QStringLiteral("HYTEK_TEST_PG_PASSWORD"));
        env.dataDir = values.value(QStringLiteral("HYTEK_TEST_PG_DATA"));
        env.socketDir = values.value(QStringLiteral("HYTEK_TEST_PG_SOCKET_DIR"));
        env.binDir = values.value(QStringLiteral("HYTEK_TEST_PG_BINDIR"));
        if (env.host.isEmpty() || env.port == 0)
            env.why = QStringLiteral("incomplete connection file %1").arg(path);
        return env;
    }

    // Settings as the bridge would have them after choosing this server.
    void applyTo(DatabaseSettings &settings) const
    {
        settings.hostName = host;
        settings.userName = user;
        settings.password = password;
        settings.databaseName = database;
        settings.port = port;
    }

    DatabaseSettings settings() const
    {
        DatabaseSettings chosen;
        applyTo(chosen);
        return chosen;
    }

    // The bridge's environment for this database's login (the server comes from --database).
    QProcessEnvironment bridgeLogin() const
    {
        QProcessEnvironment login;
        login.insert(QStringLiteral("HYTEK_DB_USER"), user);
        login.insert(QStringLiteral("HYTEK_DB_PASSWORD"), password);
        login.insert(QStringLiteral("HYTEK_DB_NAME"), database);
        return login;
    }

    // A connection to this database; null when it did not open.
    std::unique_ptr<MeetDatabase> openDatabase() const
    {
        auto db = std::make_unique<MeetDatabase>(settings());
        return db->connectNow() ? std::move(db) : nullptr;
    }
};

// The newest row of the meet's function call log (0 while it is empty): what a test writes comes
// after it, and other tests' rows, since they share the database, can be told apart by it.
inline qint64 lastLogId(MeetDatabase &db)
{
    return db.run("SELECT coalesce(max(id), 0) FROM function_call_log").value(0).toLongLong();
}
