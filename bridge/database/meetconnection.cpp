#include "database/meetconnection.h"

#include "database/databaselog.h"
#include "database/hostaddress.h"
#include "database/pgconnect.h"
#include "database/pipeline.h"
#include "database/socketwait.h"

#include <libpq-fe.h>

#include <thread>

namespace {

// How long a connection has, after statements were abandoned at a deadline, to give their
// answers (the cancel request makes the server end them): a connection that recovers within it is
// kept with its prepared statements; one that does not is closed and made anew.
int recoveryMs(int requestTimeoutMs)
{
    return qBound(100, requestTimeoutMs / 2, 1000);
}

// Where the server is and who logs in; the time limits are the caller's.
ConnectParams loginParams(const DatabaseSettings &settings, const QByteArray &address)
{
    ConnectParams params;
    params.host = settings.hostName.toUtf8();
    params.address = address;
    params.port = QByteArray::number(settings.port);
    params.database = settings.databaseName.toUtf8();
    params.user = settings.userName.toUtf8();
    params.password = settings.password.toUtf8();
    return params;
}

} // namespace

MeetConnection::MeetConnection(const DatabaseSettings &settings) : current(settings) {}

MeetConnection::~MeetConnection()
{
    dropConnection(false);
}

void MeetConnection::useSettings(const DatabaseSettings &settings)
{
    current = settings;
    dropConnection(false);
    lastFailedAttempt.reset();
    resolvedHost.reset();
}

bool MeetConnection::isOpen() const
{
    return connection && PQstatus(connection) == CONNECTION_OK;
}

int MeetConnection::serverProcessId() const
{
    return isOpen() ? PQbackendPID(connection) : 0;
}

QString MeetConnection::timeLimitText() const
{
    return QStringLiteral("no answer within the time limit (%1 ms)").arg(current.requestTimeoutMs);
}

void MeetConnection::answered()
{
    noteLinkUp();
}

void MeetConnection::lost(const QString &why, bool endSession)
{
    noteLinkDown(why);
    dropConnection(endSession);
}

void MeetConnection::abandoned(int owed)
{
    owedSyncs = owed;
    if (owedSyncs > 1) {
        // Others wait behind it, which would run one after the other (writes taking effect that
        // were reported as not answered): the server's session is ended instead, and the next
        // request connects anew. The database did nothing wrong, so the link's state stays as it
        // is.
        dropConnection(true);
        return;
    }
    recoverBy = QDeadlineTimer(recoveryMs(current.requestTimeoutMs));
    sendCancel(false);
}

void MeetConnection::dropConnection(bool endSession)
{
    preparedStatements.names.clear();
    owedSyncs = 0;
    // A cancel request still under way was for this connection's statement; the next connection
    // has nothing to wait for.
    cancelPending.reset();
    if (!connection)
        return;
    if (endSession)
        sendCancel(true);
    stopping->watch(-1);
    PQfinish(connection);
    connection = nullptr;
}

void MeetConnection::sendCancel(bool endSession)
{
    if (!connection || PQstatus(connection) != CONNECTION_OK)
        return;
    auto done = signalSessionAside(loginParams(current, resolvedHost.value_or(QByteArray())),
                                   PQbackendPID(connection), endSession);
    if (!done) {
        qCWarning(lcDatabase) << "no cancel request sent for an abandoned statement:"
                              << kMaxCancelsUnderWay << "are still under way";
        return;
    }
    // A connection that is kept must not run its next statement before the cancel request has
    // come, or the request would end that one.
    if (!endSession)
        cancelPending = std::move(done);
}

void MeetConnection::noteLinkDown(const QString &why)
{
    // Quitting interrupts the connection; that is no news about the database.
    if ((linkUp || why != linkDownReason) && !stopping->isStopped())
        qCWarning(lcDatabase).noquote() << "meet database unavailable:" << why;
    linkUp = false;
    linkDownReason = why;
}

void MeetConnection::noteLinkUp()
{
    if (!linkUp)
        qCInfo(lcDatabase).noquote()
            << "connected to the meet database on" << current.hostName << "port" << current.port;
    linkUp = true;
    linkDownReason.clear();
}

bool MeetConnection::connectionLooksDead()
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

bool MeetConnection::recover(const QDeadlineTimer &until, bool *failed)
{
    const QDeadlineTimer limit = qMin(until, recoverBy);
    if (!collectOwedAnswers(connection, &owedSyncs, limit, failed))
        return false;
    // The cancel request must not arrive once the next statement runs, or it would end that one.
    while (cancelPending && !*cancelPending) {
        if (limit.hasExpired() || stopping->isStopped())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cancelPending.reset();
    return true;
}

std::optional<MeetConnection::Unusable> MeetConnection::ensureUsable(const QDeadlineTimer &until,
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

std::optional<QByteArray> MeetConnection::hostAddress(const QDeadlineTimer &until, QString *why)
{
    if (resolvedHost)
        return resolvedHost;
    const std::optional<QByteArray> address =
        resolveHostWithin(current.hostName.toUtf8(), until, *stopping, current.hostName,
                          current.requestTimeoutMs, why);
    if (address)
        resolvedHost = address;
    return address;
}

bool MeetConnection::connect(const QDeadlineTimer &until, QString *why)
{
    const std::optional<QByteArray> address = hostAddress(until, why);
    if (!address)
        return false;

    const QDeadlineTimer connectLimit(std::chrono::seconds(qMax(1, current.connectTimeoutSeconds)));
    const bool requestCuts = until.deadlineNSecs() < connectLimit.deadlineNSecs();
    ConnectParams params = loginParams(current, *address);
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
    PQsetNoticeReceiver(connection, &MeetConnection::receiveNotice, this);
    stopping->watch(PQsocket(connection));
    return true;
}

void MeetConnection::receiveNotice(void *self, const PGresult *notice)
{
    if (isFatal(notice))
        static_cast<MeetConnection *>(self)->serverSaidFarewell = true;
}
