#include "database/meetdatabase.h"

#include "database/databaselog.h"
#include "database/socketwait.h"

#include <QDate>
#include <QDateTime>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Type oids of the built-in types the bridge reads (pg_type.h).
enum : Oid
{
    kBoolOid = 16,
    kInt8Oid = 20,
    kInt2Oid = 21,
    kInt4Oid = 23,
    kOidOid = 26,
    kFloat4Oid = 700,
    kFloat8Oid = 701,
    kDateOid = 1082,
    kTimestampOid = 1114,
    kTimestampTzOid = 1184,
};

// How long the kernel waits before it probes an idle connection, and how it probes: a link that
// died silently while idle is noticed within about 11 s, before the next request finds it.
constexpr int kKeepaliveIdleSeconds = 5;
constexpr int kKeepaliveIntervalSeconds = 2;
constexpr int kKeepaliveCount = 3;

// What answering takes once the database has given up on a request: the reply's encoding and
// its way to the line.
constexpr int kAnswerMarginMs = 50;

// The bridge has a dozen statements; beyond this many distinct texts (tests, tools) the rest are
// sent unprepared rather than piling up in the server's session.
constexpr qsizetype kMaxPrepared = 64;

QVariant valueOf(const PGresult *result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return QVariant();
    const char *text = PQgetvalue(result, row, column);
    const QByteArray bytes(text, PQgetlength(result, row, column));
    switch (PQftype(result, column)) {
    case kBoolOid:
        return bytes == "t";
    case kInt2Oid:
    case kInt4Oid:
        return bytes.toInt();
    case kInt8Oid:
        return bytes.toLongLong();
    case kOidOid:
        return bytes.toUInt();
    case kFloat4Oid:
    case kFloat8Oid:
        return bytes.toDouble();
    case kDateOid:
        return QDate::fromString(QString::fromLatin1(bytes), Qt::ISODate);
    case kTimestampOid:
    case kTimestampTzOid: {
        // "1996-05-03 00:00:00[+02]": the date is what the bridge reads of it.
        const QString textValue =
            QString::fromLatin1(bytes).replace(QLatin1Char(' '), QLatin1Char('T'));
        const QDateTime moment = QDateTime::fromString(textValue, Qt::ISODate);
        if (moment.isValid())
            return moment;
        return QDate::fromString(textValue.left(10), Qt::ISODate);
    }
    default:
        return QString::fromUtf8(bytes);
    }
}

std::optional<QByteArray> parameterText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QByteArray("t") : QByteArray("f");
    case QMetaType::QByteArray:
        return value.toByteArray();
    default:
        return value.toString().toUtf8();
    }
}

// A FATAL error ends the session: the server closes the connection after it.
bool isFatal(const PGresult *result)
{
    const char *severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    return severity && qstrcmp(severity, "FATAL") == 0;
}

QString errorText(const char *message)
{
    return QString::fromUtf8(message).trimmed();
}

// A statement abandoned at the deadline may still run on the server (a lock it waits for, say).
// The cancel request is sent from a thread of its own, since the client library's call blocks
// until the server answers, which a hung server never does; one at a time, so that a server
// that stays hung does not collect a thread for every request.
std::atomic<bool> cancelInFlight{false};

void cancelInBackground(PGcancel *cancel)
{
    if (!cancel)
        return;
    if (cancelInFlight.exchange(true)) {
        PQfreeCancel(cancel);
        return;
    }
    std::thread([cancel] {
        char error[256] = {};
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
        cancelInFlight = false;
    }).detach();
}

} // namespace

MeetDatabase::Request::Request(MeetDatabase &db, std::optional<QDeadlineTimer> arrived)
    : db(db), outermost(db.requestDepth == 0)
{
    ++db.requestDepth;
    if (outermost) {
        // The time limit is for the answer on the line: the database gets it less what answering
        // takes after the database has given up.
        const int forDatabase = qMax(100, db.current.requestTimeoutMs - kAnswerMarginMs);
        db.requestDeadline = arrived ? *arrived + forDatabase : QDeadlineTimer(forDatabase);
        db.linkFailedInRequest = false;
    }
}

MeetDatabase::Request::~Request()
{
    --db.requestDepth;
    if (outermost)
        db.linkFailedInRequest = false;
}

MeetDatabase::MeetDatabase(const DatabaseSettings &settings) : current(settings) {}

MeetDatabase::~MeetDatabase()
{
    dropConnection(false);
}

void MeetDatabase::useSettings(const DatabaseSettings &settings)
{
    current = settings;
    dropConnection(false);
    lastFailedAttempt.reset();
}

bool MeetDatabase::isOpen() const
{
    return connection && PQstatus(connection) == CONNECTION_OK;
}

int MeetDatabase::serverProcessId() const
{
    return isOpen() ? PQbackendPID(connection) : 0;
}

void MeetDatabase::disconnect()
{
    dropConnection(false);
}

QDeadlineTimer MeetDatabase::deadline() const
{
    return requestDepth > 0 ? requestDeadline : QDeadlineTimer(current.requestTimeoutMs);
}

bool MeetDatabase::connectNow()
{
    QString why;
    return ensureConnected(deadline(), &why);
}

void MeetDatabase::dropConnection(bool cancelRunning)
{
    // Prepared statements live and die with the server's session.
    preparedNames.clear();
    if (!connection)
        return;
    if (cancelRunning)
        cancelInBackground(PQgetCancel(connection));
    PQfinish(connection);
    connection = nullptr;
}

void MeetDatabase::noteLinkDown(const QString &why)
{
    if (linkUp || why != linkDownReason)
        qCWarning(lcDatabase).noquote() << "meet database unavailable:" << why;
    linkUp = false;
    linkDownReason = why;
}

void MeetDatabase::noteLinkUp()
{
    if (!linkUp)
        qCInfo(lcDatabase).noquote()
            << "connected to the meet database on" << current.hostName << "port" << current.port;
    linkUp = true;
    linkDownReason.clear();
}

bool MeetDatabase::connectionLooksDead()
{
    if (PQstatus(connection) != CONNECTION_OK)
        return true;
    // Something to read on an idle connection is the server's farewell ("terminating connection
    // due to administrator command", which the client library hands to the notice receiver) or
    // the end of the stream: the server restarted, or the keepalive gave up on the link. The
    // farewell and the end come in separate reads, so read until nothing is left.
    while (!serverSaidFarewell && socketReadableNow(PQsocket(connection))) {
        if (!PQconsumeInput(connection))
            return true;
    }
    return serverSaidFarewell || PQstatus(connection) != CONNECTION_OK;
}

bool MeetDatabase::ensureConnected(const QDeadlineTimer &until, QString *why)
{
    if (connection && !connectionLooksDead())
        return true;
    if (connection) {
        qCInfo(lcDatabase) << "the connection to the meet database has gone; connecting again";
        dropConnection(false);
    }

    const Clock::time_point now = Clock::now();
    if (lastFailedAttempt &&
        now - *lastFailedAttempt < std::chrono::milliseconds(current.retryIntervalMs)) {
        *why = linkDownReason;
        return false;
    }

    const QDeadlineTimer connectDeadline =
        qMin(until, QDeadlineTimer(std::chrono::seconds(qMax(1, current.connectTimeoutSeconds))));
    const QByteArray host = current.hostName.toUtf8();
    const QByteArray port = QByteArray::number(current.port);
    const QByteArray database = current.databaseName.toUtf8();
    const QByteArray user = current.userName.toUtf8();
    const QByteArray password = current.password.toUtf8();
    const QByteArray connectTimeout = QByteArray::number(qMax(1, current.connectTimeoutSeconds));
    const QByteArray userTimeout = QByteArray::number(qMax(1000, current.requestTimeoutMs));
    // The server gives up on a statement by itself too, so that one the bridge abandoned does
    // not hold locks after the cancel request was lost.
    const QByteArray options =
        "-c statement_timeout=" + QByteArray::number(qMax(1000, current.requestTimeoutMs));
    const QByteArray idle = QByteArray::number(kKeepaliveIdleSeconds);
    const QByteArray interval = QByteArray::number(kKeepaliveIntervalSeconds);
    const QByteArray count = QByteArray::number(kKeepaliveCount);
    const char *keywords[] = {"host",
                              "port",
                              "dbname",
                              "user",
                              "password",
                              "connect_timeout",
                              "client_encoding",
                              "application_name",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "options",
                              nullptr};
    const char *values[] = {host.constData(),
                            port.constData(),
                            database.constData(),
                            user.constData(),
                            password.constData(),
                            connectTimeout.constData(),
                            "UTF8",
                            "hytekbridge",
                            "1",
                            idle.constData(),
                            interval.constData(),
                            count.constData(),
                            userTimeout.constData(),
                            options.constData(),
                            nullptr};

    // The password stays out of the log.
    qCDebug(lcDatabase).noquote() << "connecting to" << current.hostName << "port" << current.port
                                  << "database" << current.databaseName << "as" << current.userName;
    connection = PQconnectStartParams(keywords, values, 0);
    QString failure;
    if (!connection || PQstatus(connection) == CONNECTION_BAD) {
        failure =
            connection ? errorText(PQerrorMessage(connection)) : QStringLiteral("out of memory");
    } else {
        PQsetnonblocking(connection, 1);
        // The client library's connection steps, each waited for with the deadline.
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
            const SocketEvent event =
                state == PGRES_POLLING_READING ? SocketEvent::Readable : SocketEvent::Writable;
            if (!waitForSocket(PQsocket(connection), event, connectDeadline)) {
                failure = QStringLiteral("no answer from %1 port %2 within %3 s")
                              .arg(current.hostName)
                              .arg(current.port)
                              .arg(qMax(1, current.connectTimeoutSeconds));
                break;
            }
            state = PQconnectPoll(connection);
        }
        if (failure.isEmpty() && state == PGRES_POLLING_FAILED)
            failure = errorText(PQerrorMessage(connection));
    }

    if (!failure.isEmpty()) {
        dropConnection(false);
        // The pause runs from the end of the attempt: one that waited out its time-out must not be
        // followed by another at once.
        lastFailedAttempt = Clock::now();
        noteLinkDown(failure);
        *why = failure;
        return false;
    }
    serverSaidFarewell = false;
    PQsetNoticeReceiver(connection, &MeetDatabase::receiveNotice, this);
    lastFailedAttempt.reset();
    noteLinkUp();
    return true;
}

void MeetDatabase::receiveNotice(void *self, const PGresult *notice)
{
    if (isFatal(notice))
        static_cast<MeetDatabase *>(self)->serverSaidFarewell = true;
}

QList<SqlResult> MeetDatabase::failAll(qsizetype count, const QString &why) const
{
    SqlResult failed;
    failed.linkFailed = true;
    failed.error = why;
    return QList<SqlResult>(count, failed);
}

SqlResult MeetDatabase::run(const QByteArray &sql, const QVariantList &parameters, Effect effect)
{
    return runEach({Statement{sql, parameters}}, effect).constFirst();
}

QList<SqlResult> MeetDatabase::runEach(const QList<Statement> &batch, Effect effect)
{
    if (batch.isEmpty())
        return {};
    const QDeadlineTimer until = deadline();
    if (requestDepth > 0 && linkFailedInRequest)
        return failAll(batch.size(), linkDownReason);

    for (int attempt = 0;; ++attempt) {
        QString why;
        if (!ensureConnected(until, &why)) {
            linkFailedInRequest = requestDepth > 0;
            return failAll(batch.size(), why);
        }
        bool sent = false;
        const QList<SqlResult> results = sendAndCollect(batch, until, &sent);
        const bool linkFailed = std::any_of(results.cbegin(), results.cend(),
                                            [](const SqlResult &r) { return r.linkFailed; });
        if (!linkFailed)
            return results;
        // The connection went while the statements were on their way (the server restarted):
        // reads are asked again on a new connection, writes only if none of them left.
        const bool again =
            attempt == 0 && !until.hasExpired() && (effect == Effect::Reads || !sent);
        if (again)
            continue;
        linkFailedInRequest = requestDepth > 0;
        return results;
    }
}

QList<SqlResult> MeetDatabase::sendAndCollect(const QList<Statement> &batch,
                                              const QDeadlineTimer &until, bool *sent)
{
    QList<SqlResult> results(batch.size());
    const auto linkLost = [&](qsizetype from, const QString &why, bool timedOut) {
        for (qsizetype i = from; i < results.size(); ++i) {
            results[i].ok = false;
            results[i].linkFailed = true;
            results[i].error = why;
        }
        noteLinkDown(why);
        dropConnection(timedOut);
        return results;
    };

    PQenterPipelineMode(connection);
    // A statement is prepared on its first use on a connection, in the same round trip, and run
    // by name after that, so that the server plans it once, not for every request.
    QList<QByteArray> preparing(batch.size());
    QHash<QByteArray, QByteArray> preparedNow;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const Statement &statement = batch.at(i);
        std::vector<QByteArray> texts;
        std::vector<const char *> values;
        texts.reserve(static_cast<size_t>(statement.parameters.size()));
        for (const QVariant &parameter : statement.parameters) {
            const std::optional<QByteArray> text = parameterText(parameter);
            texts.push_back(text.value_or(QByteArray()));
            values.push_back(text ? texts.back().constData() : nullptr);
        }
        const int count = static_cast<int>(values.size());
        QByteArray name = preparedNames.value(statement.sql, preparedNow.value(statement.sql));
        bool queued = true;
        if (name.isEmpty() && preparedNames.size() + preparedNow.size() < kMaxPrepared) {
            name = "hytek" + QByteArray::number(++statementNames);
            preparing[i] = name;
            preparedNow.insert(statement.sql, name);
            queued = PQsendPrepare(connection, name.constData(), statement.sql.constData(), count,
                                   nullptr);
        }
        // Each statement is followed by a sync, which ends its transaction: a failing
        // statement aborts nothing but itself.
        queued = queued &&
                 (name.isEmpty() ? PQsendQueryParams(connection, statement.sql.constData(), count,
                                                     nullptr, values.data(), nullptr, nullptr, 0)
                                 : PQsendQueryPrepared(connection, name.constData(), count,
                                                       values.data(), nullptr, nullptr, 0)) &&
                 PQpipelineSync(connection);
        if (!queued)
            return linkLost(0, errorText(PQerrorMessage(connection)), false);
        *sent = true;
    }
    for (;;) {
        const int flushed = PQflush(connection);
        if (flushed == 0)
            break;
        if (flushed < 0)
            return linkLost(0, errorText(PQerrorMessage(connection)), false);
        if (!waitForSocket(PQsocket(connection), SocketEvent::ReadableOrWritable, until))
            return linkLost(0,
                            QStringLiteral("the meet database did not take the statements "
                                           "within the time limit"),
                            true);
        // The server may be answering already while the rest is still on its way: read, so
        // that neither side waits for the other.
        if (!PQconsumeInput(connection))
            return linkLost(0, errorText(PQerrorMessage(connection)), false);
    }
    ++roundTrips;
    statements += static_cast<quint64>(batch.size());

    // Waits for the next result; null on time-out (timedOut) or at the end of a statement.
    bool timedOut = false;
    bool sessionEnded = false;
    const auto nextResult = [&]() -> PGresult * {
        while (PQisBusy(connection)) {
            if (!waitForSocket(PQsocket(connection), SocketEvent::Readable, until)) {
                timedOut = true;
                return nullptr;
            }
            if (!PQconsumeInput(connection))
                break; // PQgetResult reports the broken link
        }
        return PQgetResult(connection);
    };
    const QString timeoutText = QStringLiteral("no answer from the meet database within %1 ms")
                                    .arg(current.requestTimeoutMs);

    for (qsizetype i = 0; i < batch.size(); ++i) {
        SqlResult &result = results[i];
        if (!preparing.at(i).isEmpty()) {
            // The preparation's own result; when it failed, the statement did not run, and the
            // preparation's error is the statement's.
            bool prepared = false;
            while (PGresult *answer = nextResult()) {
                prepared = PQresultStatus(answer) == PGRES_COMMAND_OK;
                if (!prepared && result.error.isEmpty())
                    result.error = errorText(PQresultErrorMessage(answer));
                sessionEnded = sessionEnded || isFatal(answer);
                PQclear(answer);
            }
            if (prepared)
                preparedNames.insert(batch.at(i).sql, preparing.at(i));
        }
        bool first = true;
        while (PGresult *answer = nextResult()) {
            const ExecStatusType status = PQresultStatus(answer);
            if (first && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)) {
                result.ok = true;
                const int rows = PQntuples(answer);
                const int columns = PQnfields(answer);
                result.rows.reserve(rows);
                for (int r = 0; r < rows; ++r) {
                    QVariantList row;
                    row.reserve(columns);
                    for (int c = 0; c < columns; ++c)
                        row.append(valueOf(answer, r, c));
                    result.rows.append(row);
                }
            } else if (first && result.error.isEmpty()) {
                result.error = errorText(PQresultErrorMessage(answer));
                if (result.error.isEmpty())
                    result.error = QString::fromLatin1(PQresStatus(status));
                sessionEnded = sessionEnded || isFatal(answer);
            }
            first = false;
            PQclear(answer);
        }
        if (timedOut)
            return linkLost(i, timeoutText, true);
        if (sessionEnded || PQstatus(connection) != CONNECTION_OK)
            return linkLost(
                i, result.error.isEmpty() ? errorText(PQerrorMessage(connection)) : result.error,
                false);
        if (!result.ok)
            qCWarning(lcDatabase).noquote()
                << "statement failed:" << QString::fromUtf8(batch.at(i).sql) << ":" << result.error;

        // The sync that closes this statement's transaction. Until it has come back, the
        // statement may or may not have taken effect.
        PGresult *sync = nextResult();
        if (timedOut)
            return linkLost(i, timeoutText, true);
        const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
        PQclear(sync);
        if (!synced || PQstatus(connection) != CONNECTION_OK)
            return linkLost(i, errorText(PQerrorMessage(connection)), false);
    }
    PQexitPipelineMode(connection);
    noteLinkUp();
    return results;
}
