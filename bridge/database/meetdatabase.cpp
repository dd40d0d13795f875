#include "database/meetdatabase.h"

#include "database/databaselog.h"
#include "database/pgconnect.h"
#include "database/socketcontrol.h"
#include "database/socketwait.h"

#include <QDate>
#include <QDateTime>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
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

// How long a connection has, after statements were abandoned at a deadline, to give their
// answers (the cancel request makes the server end them): a connection that recovers within it is
// kept with its prepared statements; one that does not is closed and made anew.
int recoveryMs(int requestTimeoutMs)
{
    return qBound(100, requestTimeoutMs / 2, 1000);
}

// A statement abandoned at the deadline may still run on the server (a lock it waits for, say),
// and statements sent after it in the same round trip would run after it. A cancel request ends
// the one that runs; ending the server's session (for a connection the bridge gives up) ends it
// and keeps the server from running the ones queued behind it.
// The client library's own cancel request waits for the server without a limit, which a hung
// server never ends, so the bridge asks the server through a connection of its own instead, with
// a time limit at every step, on a thread of its own. A few may be under way at once: one that
// hangs never holds up the next, and a server that stays hung does not collect a thread for every
// request.
constexpr int kCancelLimitMs = 2000;
constexpr int kMaxCancelsUnderWay = 4;
std::atomic<int> cancelsUnderWay{0};

} // namespace

void MeetDatabase::Stopper::stop()
{
    const std::lock_guard<std::mutex> guard(lock);
    stopped = true;
    interruptSocket(socket);
}

bool MeetDatabase::Stopper::isStopped() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return stopped;
}

void MeetDatabase::Stopper::watch(int watched)
{
    // Under the lock, so that stop never shuts down a socket that was closed (and its number
    // perhaps given to another) in the meantime.
    const std::lock_guard<std::mutex> guard(lock);
    socket = watched;
    if (stopped)
        interruptSocket(socket);
}

MeetDatabase::Request::Request(MeetDatabase &db, std::optional<QDeadlineTimer> arrived)
    : db(db), outermost(db.requestDepth == 0)
{
    ++db.requestDepth;
    if (outermost) {
        // The time limit is for the answer on the line: the database gets it less what answering
        // takes after the database has given up.
        const int forDatabase = qMax(100, db.current.requestTimeoutMs - kAnswerMarginMs);
        db.requestDeadline = arrived ? *arrived + forDatabase : QDeadlineTimer(forDatabase);
        db.requestFailure.reset();
    }
}

MeetDatabase::Request::~Request()
{
    --db.requestDepth;
    if (outermost)
        db.requestFailure.reset();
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
    resolvedHost.reset();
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
    return !ensureConnected(deadline(), &why);
}

void MeetDatabase::dropConnection(bool cancelRunning)
{
    // Prepared statements live and die with the server's session.
    preparedNames.clear();
    owedSyncs = 0;
    // A cancel request still under way was for this connection's statement; the next connection
    // has nothing to wait for.
    cancelPending.reset();
    if (!connection)
        return;
    if (cancelRunning)
        sendCancel(true);
    stopping->watch(-1);
    PQfinish(connection);
    connection = nullptr;
}

void MeetDatabase::sendCancel(bool endSession)
{
    if (!connection || PQstatus(connection) != CONNECTION_OK)
        return;
    if (cancelsUnderWay.fetch_add(1) >= kMaxCancelsUnderWay) {
        --cancelsUnderWay;
        qCWarning(lcDatabase) << "no cancel request sent for an abandoned statement:"
                              << kMaxCancelsUnderWay << "are still under way";
        return;
    }
    ConnectParams params;
    params.host = current.hostName.toUtf8();
    params.address = resolvedHost.value_or(QByteArray());
    params.port = QByteArray::number(current.port);
    params.database = current.databaseName.toUtf8();
    params.user = current.userName.toUtf8();
    params.password = current.password.toUtf8();
    params.connectTimeout = QByteArray::number(qMax(1, kCancelLimitMs / 1000));
    params.userTimeout = QByteArray::number(kCancelLimitMs);
    params.options = "-c statement_timeout=" + QByteArray::number(kCancelLimitMs);
    params.applicationName = "hytekbridge cancel";
    const int serverProcess = PQbackendPID(connection);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // A connection that is kept must not run its next statement before the cancel request has
    // come, or the request would end that one.
    if (!endSession)
        cancelPending = done;
    // Detached: it ends by itself within its time limit and touches nothing but its own copies,
    // so neither a request nor quitting ever waits for it.
    std::thread([params, serverProcess, done, endSession] {
        signalSession(params, serverProcess, endSession, QDeadlineTimer(kCancelLimitMs));
        *done = true;
        --cancelsUnderWay;
    }).detach();
}

void MeetDatabase::noteLinkDown(const QString &why)
{
    // Quitting interrupts the connection; that is no news about the database.
    if ((linkUp || why != linkDownReason) && !stopping->isStopped())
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

QString MeetDatabase::timeLimitText() const
{
    return QStringLiteral("no answer within the time limit (%1 ms)").arg(current.requestTimeoutMs);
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

bool MeetDatabase::recover(const QDeadlineTimer &until, bool *failed)
{
    *failed = false;
    const QDeadlineTimer limit = qMin(until, recoverBy);
    while (owedSyncs > 0) {
        if (PQisBusy(connection)) {
            // What arrived while the connection was idle counts even when the time to wait for
            // more is over.
            if (!socketReadableNow(PQsocket(connection)) &&
                !waitForSocket(PQsocket(connection), SocketEvent::Readable, limit))
                return false;
            if (!PQconsumeInput(connection)) {
                *failed = true;
                return false;
            }
            continue;
        }
        PGresult *answer = PQgetResult(connection);
        if (!answer) {
            // The end of one statement's answers, unless the link broke.
            if (PQstatus(connection) != CONNECTION_OK) {
                *failed = true;
                return false;
            }
            continue;
        }
        if (PQresultStatus(answer) == PGRES_PIPELINE_SYNC)
            --owedSyncs;
        *failed = isFatal(answer);
        PQclear(answer);
        if (*failed)
            return false;
    }
    PQexitPipelineMode(connection);
    // The cancel request must not arrive once the next statement runs, or it would end that one.
    while (cancelPending && !*cancelPending) {
        if (limit.hasExpired() || stopping->isStopped())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cancelPending.reset();
    return true;
}

std::optional<MeetDatabase::Unusable> MeetDatabase::ensureConnected(const QDeadlineTimer &until,
                                                                    QString *why)
{
    if (stopping->isStopped()) {
        *why = QStringLiteral("the bridge is quitting");
        return Unusable::LinkDown;
    }
    if (connection && (owedSyncs > 0 || cancelPending)) {
        bool failed = false;
        if (!recover(until, &failed)) {
            if (!failed && !recoverBy.hasExpired()) {
                // The server is still ending the statements abandoned before; this request has no
                // time left to wait for that.
                *why = timeLimitText();
                return Unusable::NoTime;
            }
            qCInfo(lcDatabase) << (failed ? "the connection to the meet database failed while "
                                            "statements abandoned at the time limit ended"
                                          : "the connection to the meet database did not "
                                            "recover from statements abandoned at the time "
                                            "limit; connecting again");
            dropConnection(!failed);
        }
    }
    if (connection && !connectionLooksDead())
        return std::nullopt;
    if (connection) {
        qCInfo(lcDatabase) << "the connection to the meet database has gone; connecting again";
        dropConnection(false);
    }

    const Clock::time_point now = Clock::now();
    if (lastFailedAttempt &&
        now - *lastFailedAttempt < std::chrono::milliseconds(current.retryIntervalMs)) {
        *why = linkDownReason;
        return Unusable::LinkDown;
    }
    if (!connect(until, why)) {
        if (stopping->isStopped())
            return Unusable::LinkDown;
        // The pause runs from the end of the attempt: one that waited out its time-out must not be
        // followed by another at once.
        lastFailedAttempt = Clock::now();
        // The name may lead elsewhere by the next attempt.
        resolvedHost.reset();
        noteLinkDown(*why);
        return Unusable::LinkDown;
    }
    lastFailedAttempt.reset();
    noteLinkUp();
    return std::nullopt;
}

std::optional<QByteArray> MeetDatabase::hostAddress(const QDeadlineTimer &until, QString *why)
{
    if (resolvedHost)
        return resolvedHost;
    const QByteArray host = current.hostName.toUtf8();
    // A socket folder (or an abstract socket name) needs no address.
    if (host.startsWith('/') || host.startsWith('@') || host.isEmpty())
        return resolvedHost = QByteArray();

    // The system's resolver has no time limit of its own: it runs on a thread of its own, and
    // the request waits for it only until its deadline (or until the bridge quits).
    struct Lookup
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::optional<QByteArray> address;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        std::optional<QByteArray> address = resolveHostAddress(host);
        const std::lock_guard<std::mutex> guard(lookup->lock);
        lookup->address = std::move(address);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(lookup->lock);
    while (!lookup->finished && !until.hasExpired() && !stopping->isStopped()) {
        const qint64 left = until.remainingTime();
        lookup->done.wait_for(guard, std::chrono::milliseconds(left < 0 ? 50 : qMin(left, 50)));
    }
    if (!lookup->finished) {
        *why = QStringLiteral("the name %1 was not resolved within the request's time limit "
                              "(%2 ms)")
                   .arg(current.hostName)
                   .arg(current.requestTimeoutMs);
        return std::nullopt;
    }
    if (!lookup->address) {
        *why = QStringLiteral("the name %1 could not be resolved").arg(current.hostName);
        return std::nullopt;
    }
    return resolvedHost = lookup->address;
}

bool MeetDatabase::connect(const QDeadlineTimer &until, QString *why)
{
    const std::optional<QByteArray> address = hostAddress(until, why);
    if (!address)
        return false;

    const QDeadlineTimer connectLimit(std::chrono::seconds(qMax(1, current.connectTimeoutSeconds)));
    const bool requestCuts = until.deadlineNSecs() < connectLimit.deadlineNSecs();
    ConnectParams params;
    params.host = current.hostName.toUtf8();
    params.address = *address;
    params.port = QByteArray::number(current.port);
    params.database = current.databaseName.toUtf8();
    params.user = current.userName.toUtf8();
    params.password = current.password.toUtf8();
    params.connectTimeout = QByteArray::number(qMax(1, current.connectTimeoutSeconds));
    params.userTimeout = QByteArray::number(qMax(1000, current.requestTimeoutMs));
    // The server gives up on a statement by itself too, so that one the bridge abandoned does
    // not hold locks after the cancel request was lost.
    params.options =
        "-c statement_timeout=" + QByteArray::number(qMax(1000, current.requestTimeoutMs));

    // The password stays out of the log.
    qCDebug(lcDatabase).noquote() << "connecting to" << current.hostName << "port" << current.port
                                  << "database" << current.databaseName << "as" << current.userName;
    QString failure;
    bool timedOut = false;
    const auto watch = [this](int socket) { stopping->watch(socket); };
    connection = openWithin(params, requestCuts ? until : connectLimit, watch, &failure, &timedOut);
    if (!connection) {
        // Name the limit that cut the attempt: the connect time-out, or the request's own time
        // when less of it was left.
        if (timedOut && requestCuts)
            failure = QStringLiteral("no answer from %1 port %2 within the request's time limit "
                                     "(%3 ms)")
                          .arg(current.hostName)
                          .arg(current.port)
                          .arg(current.requestTimeoutMs);
        else if (timedOut)
            failure = QStringLiteral("no answer from %1 port %2 within %3 s")
                          .arg(current.hostName)
                          .arg(current.port)
                          .arg(qMax(1, current.connectTimeoutSeconds));
        *why = failure;
        return false;
    }
    serverSaidFarewell = false;
    PQsetNoticeReceiver(connection, &MeetDatabase::receiveNotice, this);
    stopping->watch(PQsocket(connection));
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

QList<SqlResult> MeetDatabase::timedOutAll(qsizetype count, const QString &why, bool notSent) const
{
    SqlResult failed;
    failed.linkFailed = true;
    failed.timedOut = true;
    failed.notSent = notSent;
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
    if (requestDepth > 0 && requestFailure)
        return QList<SqlResult>(batch.size(), *requestFailure);
    // A request that waited behind others until its time was up: it gets its failure answer at
    // once, and nothing is sent or closed for it, since the database did nothing wrong.
    if (until.hasExpired()) {
        const QList<SqlResult> failed = timedOutAll(
            batch.size(),
            QStringLiteral("not sent: the request's time limit (%1 ms) had passed before the meet "
                           "database was asked")
                .arg(current.requestTimeoutMs),
            true);
        if (requestDepth > 0)
            requestFailure = failed.constFirst();
        return failed;
    }

    for (int attempt = 0;; ++attempt) {
        QString why;
        if (const std::optional<Unusable> unusable = ensureConnected(until, &why)) {
            const QList<SqlResult> failed = *unusable == Unusable::NoTime
                                                ? timedOutAll(batch.size(), why, true)
                                                : failAll(batch.size(), why);
            if (requestDepth > 0)
                requestFailure = failed.constFirst();
            return failed;
        }
        bool sent = false;
        const QList<SqlResult> results = sendAndCollect(batch, until, &sent);
        const auto failedAt = std::find_if(results.cbegin(), results.cend(),
                                           [](const SqlResult &r) { return r.linkFailed; });
        if (failedAt == results.cend())
            return results;
        // The time ran out on a connection that stands: the request's time is over, nothing to
        // ask again.
        if (failedAt->timedOut) {
            if (requestDepth > 0)
                requestFailure = *failedAt;
            return results;
        }
        // The connection went while the statements were on their way (the server restarted):
        // reads are asked again on a new connection, writes only if none of them left.
        const bool again =
            attempt == 0 && !until.hasExpired() && (effect == Effect::Reads || !sent);
        if (again)
            continue;
        if (requestDepth > 0)
            requestFailure = failAll(1, linkDownReason).constFirst();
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
    // No answer at the deadline on a connection that stands (a lock the statement waits for, a
    // slow server): the statements from the one that ran out are cancelled and reported as
    // timed out, and the connection stays, owing their answers, which the next request collects
    // before it sends anything. Whether they took effect is not known.
    const auto abandon = [&](qsizetype from) {
        for (qsizetype i = from; i < results.size(); ++i) {
            results[i] = SqlResult();
            results[i].linkFailed = true;
            results[i].timedOut = true;
            results[i].error = timeLimitText();
        }
        qCWarning(lcDatabase).noquote()
            << "statement abandoned:" << timeLimitText() << ":"
            << QString::fromUtf8(batch.at(from).sql).simplified().left(80);
        owedSyncs = int(results.size() - from);
        if (owedSyncs > 1) {
            // Others wait behind it, which would run one after the other (writes taking effect
            // that were reported as not answered): the server's session is ended instead, and
            // the next request connects anew. The database did nothing wrong, so the link's
            // state stays as it is.
            dropConnection(true);
            return results;
        }
        recoverBy = QDeadlineTimer(recoveryMs(current.requestTimeoutMs));
        sendCancel(false);
        return results;
    };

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
            return abandon(i);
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
            return abandon(i);
        const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
        PQclear(sync);
        if (!synced || PQstatus(connection) != CONNECTION_OK)
            return linkLost(i, errorText(PQerrorMessage(connection)), false);
    }
    PQexitPipelineMode(connection);
    noteLinkUp();
    return results;
}
