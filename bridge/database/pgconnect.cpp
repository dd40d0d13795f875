#include "database/pgconnect.h"

#include "database/socketwait.h"

#include <libpq-fe.h>

#include <mutex>
#include <thread>

namespace {

// A statement abandoned at the deadline may still run on the server (a lock it waits for, say),
// and statements sent after it in the same round trip would run after it. A cancel request ends
// the one that runs; ending the server's session (for a connection the bridge gives up) ends it
// and keeps the server from running the ones queued behind it.
// The client library's own cancel request waits for the server without a limit, which a hung
// server never ends, so the bridge asks the server through a connection of its own instead, with
// a time limit at every step, on a thread of its own.
constexpr int kCancelLimitMs = 2000;
std::atomic<int> cancelsUnderWay{0};

} // namespace

QString pgErrorText(const char *message)
{
    return QString::fromUtf8(message).trimmed();
}

QString pgStatementError(const PGresult *result)
{
    const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (!primary || !*primary)
        return pgErrorText(PQresultErrorMessage(result));
    QString text = QString::fromUtf8(primary).trimmed();
    if (state && *state)
        text += QStringLiteral(" (SQLSTATE %1)").arg(QString::fromLatin1(state));
    return text;
}

bool isFatal(const PGresult *result)
{
    const char *severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    return severity && qstrcmp(severity, "FATAL") == 0;
}

void ConnectParams::fill(std::vector<const char *> &keywords,
                         std::vector<const char *> &values) const
{
    const auto add = [&](const char *keyword, const char *value) {
        keywords.push_back(keyword);
        values.push_back(value);
    };
    add("host", host.constData());
    // The address resolved beforehand, so that the client library never resolves the name
    // itself, which it would do without a time limit.
    if (!address.isEmpty())
        add("hostaddr", address.constData());
    add("port", port.constData());
    add("dbname", database.constData());
    add("user", user.constData());
    add("password", password.constData());
    add("connect_timeout", connectTimeout.constData());
    add("client_encoding", "UTF8");
    add("application_name", applicationName.constData());
    // How long the kernel waits before it probes an idle connection, and how it probes: a link
    // that died silently while idle is noticed within about 11 s, before the next request finds
    // it.
    add("keepalives", "1");
    add("keepalives_idle", "5");
    add("keepalives_interval", "2");
    add("keepalives_count", "3");
    add("tcp_user_timeout", userTimeout.constData());
    add("options", options.constData());
    if (!targetSessionAttrs.isEmpty())
        add("target_session_attrs", targetSessionAttrs.constData());
    keywords.push_back(nullptr);
    values.push_back(nullptr);
}

pg_conn *openWithin(const ConnectParams &params, const QDeadlineTimer &until,
                    const std::function<void(int)> &watch, QString *failure, bool *timedOut)
{
    std::vector<const char *> keywords, values;
    params.fill(keywords, values);
    *timedOut = false;
    PGconn *connection = PQconnectStartParams(keywords.data(), values.data(), 0);
    if (!connection || PQstatus(connection) == CONNECTION_BAD) {
        *failure =
            connection ? pgErrorText(PQerrorMessage(connection)) : QStringLiteral("out of memory");
        PQfinish(connection);
        return nullptr;
    }
    PQsetnonblocking(connection, 1);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        if (watch)
            watch(PQsocket(connection));
        const SocketEvent event =
            state == PGRES_POLLING_READING ? SocketEvent::Readable : SocketEvent::Writable;
        if (!waitForSocket(PQsocket(connection), event, until)) {
            *timedOut = true;
            break;
        }
        state = PQconnectPoll(connection);
    }
    if (state == PGRES_POLLING_OK)
        return connection;
    if (!*timedOut)
        *failure = pgErrorText(PQerrorMessage(connection));
    if (watch)
        watch(-1);
    PQfinish(connection);
    return nullptr;
}

void signalSession(const ConnectParams &params, int serverProcess, bool endSession,
                   const QDeadlineTimer &until)
{
    QString failure;
    bool timedOut = false;
    PGconn *connection = openWithin(params, until, {}, &failure, &timedOut);
    if (!connection)
        return;
    // The server's word that the session has ended already is no news; nothing of it may reach
    // the standard error stream of a bridge that has moved on.
    PQsetNoticeProcessor(
        connection, [](void *, const char *) {}, nullptr);
    const QByteArray pid = QByteArray::number(serverProcess);
    const char *value = pid.constData();
    const char *sql = endSession ? "SELECT pg_terminate_backend(CAST($1 AS integer))"
                                 : "SELECT pg_cancel_backend(CAST($1 AS integer))";
    if (PQsendQueryParams(connection, sql, 1, nullptr, &value, nullptr, nullptr, 0)) {
        bool sending = true;
        while (sending) {
            const int flushed = PQflush(connection);
            sending = flushed > 0 &&
                      waitForSocket(PQsocket(connection), SocketEvent::ReadableOrWritable, until);
            if (flushed < 0)
                break;
        }
        while (PQisBusy(connection) &&
               waitForSocket(PQsocket(connection), SocketEvent::Readable, until) &&
               PQconsumeInput(connection)) {
        }
    }
    PQfinish(connection);
}

std::shared_ptr<std::atomic<bool>> signalSessionAside(ConnectParams params, int serverProcess,
                                                      bool endSession)
{
    if (cancelsUnderWay.fetch_add(1) >= kMaxCancelsUnderWay) {
        --cancelsUnderWay;
        return nullptr;
    }
    params.connectTimeout = QByteArray::number(qMax(1, kCancelLimitMs / 1000));
    params.userTimeout = QByteArray::number(kCancelLimitMs);
    params.options = "-c statement_timeout=" + QByteArray::number(kCancelLimitMs);
    params.applicationName = "hytekbridge cancel";
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Detached: it ends by itself within its time limit and touches nothing but its own copies.
    std::thread([params, serverProcess, done, endSession] {
        signalSession(params, serverProcess, endSession, QDeadlineTimer(kCancelLimitMs));
        *done = true;
        --cancelsUnderWay;
    }).detach();
    return done;
}

bool isInHotStandby(PGconn *connection)
{
    // Reported by the server itself (PostgreSQL 14 and later), and again when a standby is
    // promoted; an older server reports nothing, and then only a refused write tells.
    const char *standby = connection ? PQparameterStatus(connection, "in_hot_standby") : nullptr;
    return standby && qstrcmp(standby, "on") == 0;
}

QString connectedServerText(PGconn *connection)
{
    if (!connection)
        return QString();
    const QString host = QString::fromUtf8(PQhost(connection));
    const QString address = QString::fromUtf8(PQhostaddr(connection));
    const QString port = QString::fromUtf8(PQport(connection));
    const auto bracketed = [](const QString &name) {
        return name.contains(QLatin1Char(':')) ? QLatin1Char('[') + name + QLatin1Char(']') : name;
    };
    QString text = bracketed(host) + QLatin1Char(':') + port;
    if (!address.isEmpty() && address != host)
        text += QStringLiteral(" (%1)").arg(address);
    return text;
}

struct PrimarySearch::Shared
{
    std::mutex lock;
    bool done = false;
    bool abandoned = false;
    PGconn *found = nullptr;
    QString failure;
};

PrimarySearch::PrimarySearch(ConnectParams params, int limitMs) : shared(std::make_shared<Shared>())
{
    params.targetSessionAttrs = "read-write";
    // Detached: it ends within its limit and touches nothing but its own copies; a connection
    // that nobody takes any more is closed by the thread itself.
    std::thread([params, limitMs, shared = shared] {
        QString failure;
        bool timedOut = false;
        PGconn *found = openWithin(params, QDeadlineTimer(limitMs), {}, &failure, &timedOut);
        if (timedOut)
            failure = QStringLiteral("no server accepted writes within %1 ms").arg(limitMs);
        const std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->abandoned) {
            PQfinish(found);
            return;
        }
        shared->found = found;
        shared->failure = failure;
        shared->done = true;
    }).detach();
}

PrimarySearch::~PrimarySearch()
{
    const std::lock_guard<std::mutex> guard(shared->lock);
    shared->abandoned = true;
    PQfinish(shared->found);
    shared->found = nullptr;
}

bool PrimarySearch::isDone() const
{
    const std::lock_guard<std::mutex> guard(shared->lock);
    return shared->done;
}

PGconn *PrimarySearch::take()
{
    const std::lock_guard<std::mutex> guard(shared->lock);
    PGconn *found = shared->found;
    shared->found = nullptr;
    return found;
}

QString PrimarySearch::failure() const
{
    const std::lock_guard<std::mutex> guard(shared->lock);
    return shared->failure;
}
